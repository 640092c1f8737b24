/*
 * Turns a parsed answer of The Vexa into a VexaResponse, and builds the keyword-only response used
 * when there is no answer. AIClient::parse rejects anything but an object or array. An answer with
 * an "error" member returns early with its message. Any other answer is marked usable and online,
 * and its members then fill the search filters, the synth layers, the profile and the recipe.
 * Every number passes through readNumber, so a missing or non-finite value keeps the struct's
 * default and a present one is clamped while still a double. Recipe fields take the ranges of the
 * settings they feed, and synth numbers are held again by SynthLayer::withinRanges and
 * heldDurationMs.
 */
#include "library/VexaResponse.h"

#include "library/AIClient.h"
#include "model/Crate.h"
#include "model/IdeaState.h"

#include <cmath>
#include <limits>

namespace bk
{
namespace
{
// An answer part is usable when it is a JSON object; an array passes too and
// simply has no members.
bool isObjectLike (const juce::var& v)
{
    return v.isObject() || v.isArray();
}

bool hasMember (const juce::var& object, const juce::Identifier& key)
{
    // Only a dynamic object holds members, so every member of an array answer reads as missing.
    if (auto* o = object.getDynamicObject())
        return o->hasProperty (key);
    return false;
}

juce::var member (const juce::var& object, const juce::Identifier& key)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperty (key);
    // A void var: getArray gives null on it, so appendTexts and readSynth add nothing for a
    // missing list.
    return {};
}

// A present member is converted whatever its JSON type (null reads as 0);
// a missing member, or one that does not come out as a finite number, takes
// the default. The clamp runs on the double so that no out-of-range value is
// ever narrowed.
float readNumber (const juce::var& object, const char* key, float def, double lo, double hi)
{
    if (! hasMember (object, key))
        return def;
    // Converted through juce::var, so a text is parsed as a number and a bool gives 0 or 1;
    // {"gainDb": "-6"} reads as -6.
    const auto d = static_cast<double> (member (object, key));
    // A value that converts to NaN or infinity keeps the default instead of being clamped to an
    // end of the range.
    if (! std::isfinite (d))
        return def;
    // With lo -24 and hi 0, as for the blend layer's gain, 5 becomes 0 and -100 becomes -24.
    return static_cast<float> (juce::jlimit (lo, hi, d));
}

// A number limited to the range of the setting it becomes.
template <auto field>
float readField (const juce::var& object, const char* key, float def)
{
    // The range is taken at compile time from the field description of the setting the value will
    // be written into.
    constexpr auto f = bk::fields::of<field>();
    return readNumber (object, key, def, f.lowest, f.highest);
}

float readUnclamped (const juce::var& object, const char* key, float def)
{
    // Held only to the finite float range so the cast cannot overflow: 1e40 becomes the largest
    // float, and withinRanges later narrows it to the layer's range.
    constexpr auto big = static_cast<double> (std::numeric_limits<float>::max());
    return readNumber (object, key, def, -big, big);
}

juce::String readText (const juce::var& object, const char* key, const juce::String& def)
{
    // Any present member is turned into text, so the number 3 reads as "3".
    return hasMember (object, key) ? member (object, key).toString() : def;
}

// JSON true, or a non-zero finite number, is true; anything else is false.
bool readBool (const juce::var& object, const char* key, bool def)
{
    if (! hasMember (object, key))
        return def;
    const auto v = member (object, key);
    if (v.isBool())
        return static_cast<bool> (v);
    // Numbers of any JSON width count, and a NaN or infinite one keeps the default.
    if (v.isInt() || v.isInt64() || v.isDouble())
    {
        const auto d = static_cast<double> (v);
        return std::isfinite (d) ? d != 0.0 : def;
    }
    // A present text, object or list reads as false, not as the default.
    return false;
}

void appendTexts (const juce::var& list, juce::StringArray& into)
{
    // Each item is added through toString, so the number 5 becomes "5".
    if (auto* items = list.getArray())
        for (const auto& item : *items)
            into.add (item.toString());
}

int waveFromText (const juce::String& t)
{
    // Matching is case-sensitive, and unknown or missing names, "sine" among them, give 0.
    if (t == "saw")
        return 1;
    if (t == "square")
        return 2;
    if (t == "triangle")
        return 3;
    if (t == "noise")
        return 4;
    return 0;
}

int filterTypeFromText (const juce::String& t)
{
    // Anything else, such as "off", "bandpass" or "Lowpass", gives 0, filter off.
    if (t == "lowpass")
        return 1;
    if (t == "highpass")
        return 2;
    return 0;
}

SynthLayer readLayer (const juce::var& o)
{
    // Starts from SynthLayer's defaults, so a layer holding only "wave" becomes a 440 Hz tone at
    // -3 dB.
    SynthLayer l;
    l.wave = waveFromText (readText (o, "wave", "sine"));
    l.freqStartHz = readUnclamped (o, "freqStartHz", l.freqStartHz);
    l.freqEndHz = readUnclamped (o, "freqEndHz", l.freqEndHz);
    l.gainDb = readUnclamped (o, "gainDb", l.gainDb);
    l.attackMs = readUnclamped (o, "attackMs", l.attackMs);
    l.decayMs = readUnclamped (o, "decayMs", l.decayMs);
    l.fmRatio = readUnclamped (o, "fmRatio", l.fmRatio);
    l.fmDepth = readUnclamped (o, "fmDepth", l.fmDepth);
    l.noiseFilterHz = readUnclamped (o, "noiseFilterHz", l.noiseFilterHz);
    // withinRanges holds each number to the layer's range, so the unclamped reads above only guard
    // the float cast.
    return l.withinRanges();
}

void readSynth (const juce::var& synth, VexaResponse& r)
{
    if (! isObjectLike (synth))
        return;

    r.durationMs = readUnclamped (synth, "durationMs", r.durationMs);
    // The raw value is stored first and then replaced by its held form: 20000 becomes 8000 and 10
    // becomes 30.
    r.durationMs = r.heldDurationMs();

    if (auto* list = member (synth, "layers").getArray())
    {
        for (const auto& item : *list)
        {
            // Only three layers are kept. Items that are not objects are skipped without using up
            // a place.
            if (r.layers.size() >= 3)
                break;
            if (isObjectLike (item))
                r.layers.push_back (readLayer (item));
        }
    }
    // A synth member with a duration but no usable layer leaves hasSynth false, although
    // durationMs has already been changed.
    r.hasSynth = ! r.layers.empty();
}

void readProfile (const juce::var& p, VexaResponse::Profile& profile)
{
    if (! isObjectLike (p))
        return;
    // Only guarded against float overflow: a brightness of 2 stays 2.
    profile.brightness01 = readUnclamped (p, "brightness01", profile.brightness01);
    profile.sub01 = readUnclamped (p, "sub01", profile.sub01);
    profile.short01 = readUnclamped (p, "short01", profile.short01);
}

void readRecipe (const juce::var& o, VexaResponse::Recipe& r)
{
    if (! isObjectLike (o))
        return;

    // Each field is clamped to the range of the pad or mixer field named in the template argument.
    r.pitchSemi = readField<&bk::PadSettings::pitch> (o, "pitchSemi", r.pitchSemi);
    r.attackMs = readField<&bk::PadSettings::attack> (o, "attackMs", r.attackMs);
    r.decayMs = readField<&bk::PadSettings::decay> (o, "decayMs", r.decayMs);
    r.releaseMs = readField<&bk::PadSettings::release> (o, "releaseMs", r.releaseMs);
    // A missing filterType reads as "off" and sets 0.
    r.filterType = filterTypeFromText (readText (o, "filterType", "off"));
    r.filterHz = readField<&bk::PadSettings::filterHz> (o, "filterHz", r.filterHz);
    r.eqLowDb = readField<&bk::MixerChannel::eqLow> (o, "eqLowDb", r.eqLowDb);
    r.eqMidDb = readField<&bk::MixerChannel::eqMid> (o, "eqMidDb", r.eqMidDb);
    r.eqMidHz = readField<&bk::MixerChannel::eqMidHz> (o, "eqMidHz", r.eqMidHz);
    r.eqHighDb = readField<&bk::MixerChannel::eqHigh> (o, "eqHighDb", r.eqHighDb);
    r.compThreshDb = readField<&bk::MixerChannel::cThresh> (o, "compThreshDb", r.compThreshDb);
    r.compRatio = readField<&bk::MixerChannel::cRatio> (o, "compRatio", r.compRatio);
    r.grit = readField<&bk::PadSettings::grit> (o, "grit", r.grit);
    r.reverse = readBool (o, "reverse", r.reverse);

    const auto layer = member (o, "layer");
    if (isObjectLike (layer))
    {
        // A layer object without "category" leaves it empty, so there is no blend.
        r.layer.category = readText (layer, "category", {});
        // The blend gain uses a fixed range of -24..0 dB.
        r.layer.gainDb = readNumber (layer, "gainDb", r.layer.gainDb, -24.0, 0.0);
        r.layer.pitchSemi = readField<&bk::PadSettings::pitch> (layer, "pitchSemi", r.layer.pitchSemi);
    }
}
} // namespace

VexaResponse AIClient::parse (const juce::var& answer)
{
    VexaResponse r;

    // A bare string or number answer gives ok false with "bad_response".
    if (! isObjectLike (answer))
    {
        r.message = "bad_response";
        return r;
    }

    if (hasMember (answer, "error"))
    {
        // An "error" member ends parsing with ok false whatever its value; the text of "message"
        // is preferred over that of "error".
        r.message = hasMember (answer, "message") ? member (answer, "message").toString()
                                                  : member (answer, "error").toString();
        return r;
    }

    // From here on the answer counts as usable even if every other member is missing, giving empty
    // filters, no synth and the default profile and recipe.
    r.ok = true;
    r.online = true;

    appendTexts (member (answer, "keywords"), r.filters.words);
    appendTexts (member (answer, "categories"), r.filters.categories);

    const auto brightness = readText (answer, "brightness", "any");
    // Brightness and length stay unset when they are missing or "any"; any other text is passed on
    // as given.
    if (brightness != "any")
        r.filters.brightness = brightness;

    const auto length = readText (answer, "length", "any");
    if (length != "any")
        r.filters.length = length;

    readSynth (member (answer, "synth"), r);
    readProfile (member (answer, "profile"), r.profile);
    readRecipe (member (answer, "recipe"), r.recipe);
    return r;
}

VexaResponse AIClient::offlineFallback (const juce::String& query)
{
    VexaResponse r;
    r.ok = true;
    r.online = false;

    // Splitting the lowercased query at spaces and commas turns "Dark Kick, 808" into "dark",
    // "kick" and "808".
    const auto lower = query.toLowerCase();
    juce::String token;

    const auto flush = [&]
    {
        // Empty pieces from doubled separators, and pieces made only of whitespace such as a tab,
        // are dropped; a kept piece is added untrimmed.
        if (token.trim().isNotEmpty())
            r.filters.words.add (token);
        token.clear();
    };

    for (auto p = lower.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == ' ' || c == ',')
            flush();
        else
            token += juce::String::charToString (c);
    }
    // Adds the last piece, which has no separator after it.
    flush();
    return r;
}
} // namespace bk
