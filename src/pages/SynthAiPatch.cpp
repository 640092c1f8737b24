/*
 * Turns a parsed JSON answer into a synth patch. Every value passes through one path: `find` looks
 * a key up in an object, `asNumber` reads whatever is there as a number, `limited` falls back to a
 * default when the value is missing or not finite and clamps it otherwise, and `setting` picks the
 * whole-number or float reading and the range from the field's own description. `isUsable` decides
 * whether an answer is worth applying at all; `apply` then writes the name, up to `numOscs`
 * oscillators and every top-level setting.
 */
#include "pages/SynthAiPatch.h"

#include <cmath>

namespace bk::aipatch
{
namespace
{
const juce::var* find (const juce::var& object, const char* key)
{
    // Arrays, void and plain values have no dynamic object, so any key looked up in them is
    // absent.
    if (auto* o = object.getDynamicObject())
        return o->getProperties().getVarPointer (juce::Identifier (key));
    return nullptr;
}

// The number a text begins with (0 when none), as a double.
double leadingNumber (const juce::String& text, bool wholeOnly)
{
    auto s = text.trimStart();
    const auto* p = s.toRawUTF8();
    // The whole-number reading stops at the first non-digit: "-12.7" gives -12 and "abc" gives 0.
    if (wholeOnly)
    {
        double sign = 1.0, value = 0.0;
        if (*p == '+' || *p == '-')
            sign = (*p++ == '-') ? -1.0 : 1.0;
        while (*p >= '0' && *p <= '9')
            value = value * 10.0 + (double) (*p++ - '0');
        return sign * value;
    }
    char* end = nullptr;
    // `strtod` takes the longest number prefix: "3.5e2Hz" gives 350; when nothing parses, `end`
    // stays at `p` and 0 is returned.
    const double v = std::strtod (p, &end);
    return end == p ? 0.0 : v;
}

// A value read as a number: a JSON number unchanged, booleans 1 and 0, a
// text the number it begins with, anything else 0.
double asNumber (const juce::var& v, bool wholeOnly)
{
    if (v.isBool())
        return (bool) v ? 1.0 : 0.0;
    if (v.isInt() || v.isInt64() || v.isDouble())
        return (double) v;
    if (v.isString())
        return leadingNumber (v.toString(), wholeOnly);
    return 0.0;
}

double limited (const juce::var* v, double def, double lo, double hi, bool wholeOnly)
{
    // A missing key gives the default as it is, not clamped; a present value is clamped, and a NaN
    // or infinity falls back to the default.
    if (v == nullptr)
        return def;
    const double d = asNumber (*v, wholeOnly);
    if (! std::isfinite (d))
        return def;
    return juce::jlimit (lo, hi, d);
}

float number (const juce::var& object, const char* key, double def, double lo, double hi)
{
    return (float) limited (find (object, key), def, lo, hi, false);
}

int integer (const juce::var& object, const char* key, double def, double lo, double hi)
{
    // Limited while still a double, then truncated toward zero.
    return (int) std::trunc (limited (find (object, key), def, lo, hi, true));
}

// A setting of the patch read as the number or whole number its field
// holds, limited to the field's range.
template <auto field>
auto setting (const juce::var& object, const char* key, double def)
{
    constexpr auto f = bk::fields::of<field>();
    // An int member is read as a whole number; any other member is read as a float. Either way the
    // value is limited to the field's lowest and highest.
    if constexpr (std::is_same_v<typename bk::fields::MemberOf<decltype (field)>::Type, int>)
        return integer (object, key, def, f.lowest, f.highest);
    else
        return number (object, key, def, f.lowest, f.highest);
}

juce::String text (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return {};
    return v.toString();
}

int waveFrom (const juce::var* v)
{
    if (v == nullptr)
        return 0;
    const auto t = text (*v);
    // Wave names match only exactly as written ("Sine" does not match), and anything else,
    // including a missing key, gives wave 0.
    if (t == "square") return 1;
    if (t == "sine") return 2;
    if (t == "triangle") return 3;
    if (t == "noise") return 4;
    return 0;
}
} // namespace

bool isUsable (const juce::var& answer)
{
    // An array is accepted; an object is accepted only when it has no "error" key.
    if (answer.isArray())
        return true;
    if (! answer.isObject() || answer.getDynamicObject() == nullptr)
        return false;
    return find (answer, "error") == nullptr;
}

void apply (const juce::var& answer, const juce::String& prompt, bk::SynthPatchState& p)
{
    // An array counts as an object without keys: every find gives nothing.
    const juce::var& a = answer;

    juce::String name = prompt;
    // A name that is an array or an object is ignored and the prompt is kept; the result is cut to
    // `maxNameLength` characters.
    if (const auto* n = find (a, "name"); n != nullptr && ! n->isArray() && ! n->isObject())
        name = text (*n);
    p.name = name.substring (0, maxNameLength);

    if (const auto* oscs = find (a, "oscs"); oscs != nullptr && oscs->isArray() && oscs->size() > 0)
    {
        // Only the first `numOscs` entries are read; oscillators beyond the answer's list keep
        // their values.
        const int count = juce::jmin (oscs->size(), bk::SynthPatchState::numOscs);
        for (int k = 0; k < count; ++k)
        {
            const auto& element = (*oscs)[k];
            if (! element.isObject() && ! element.isArray())
                continue; // a plain value leaves its oscillator alone
            auto& o = p.osc[(size_t) k];
            // An array element has no keys, so it sets wave 0 and every default, unlike a plain
            // value, which is skipped.
            o.wave = waveFrom (find (element, "wave"));
            o.oct = setting<&bk::SynthOsc::oct> (element, "octave", 0);
            o.det = setting<&bk::SynthOsc::det> (element, "detuneCents", 0);
            o.lvl = setting<&bk::SynthOsc::lvl> (element, "level", 0);
        }
    }

    // Every top-level setting is written on each apply: a missing key gives its default, so
    // nothing of the previous patch carries over here.
    p.fType = setting<&bk::SynthPatchState::fType> (a, "filterType", 0);
    p.cut = setting<&bk::SynthPatchState::cut> (a, "cutoffHz", 9000);
    p.res = setting<&bk::SynthPatchState::res> (a, "resonance", 0.25);
    p.fEnv = setting<&bk::SynthPatchState::fEnv> (a, "filterEnvAmt", 0);
    p.drive = setting<&bk::SynthPatchState::drive> (a, "drive", 0);
    p.aA = setting<&bk::SynthPatchState::aA> (a, "ampA", 4);
    p.aD = setting<&bk::SynthPatchState::aD> (a, "ampD", 250);
    p.aS = setting<&bk::SynthPatchState::aS> (a, "ampS", 0.8);
    p.aR = setting<&bk::SynthPatchState::aR> (a, "ampR", 180);
    p.fA = setting<&bk::SynthPatchState::fA> (a, "fltA", 1);
    p.fD = setting<&bk::SynthPatchState::fD> (a, "fltD", 300);
    p.fS = setting<&bk::SynthPatchState::fS> (a, "fltS", 0.2);
    p.fR = setting<&bk::SynthPatchState::fR> (a, "fltR", 200);
    p.glide = setting<&bk::SynthPatchState::glide> (a, "glideMs", 0);
    p.uni = setting<&bk::SynthPatchState::uni> (a, "unison", 1);
    p.uniSpread = setting<&bk::SynthPatchState::uniSpread> (a, "unisonSpreadCents", 14);
    p.grit = setting<&bk::SynthPatchState::grit> (a, "grit", 0);
    p.crush = setting<&bk::SynthPatchState::crush> (a, "crush", 0);
    p.chorus = setting<&bk::SynthPatchState::chorus> (a, "chorus", 0);
    p.velvet = setting<&bk::SynthPatchState::velvet> (a, "velvet", 0);
    p.echo = setting<&bk::SynthPatchState::echo> (a, "echo", 0);
    p.echoDiv = setting<&bk::SynthPatchState::echoDiv> (a, "echoDiv", 4);
    p.wob = setting<&bk::SynthPatchState::wob> (a, "wobble", 0);
    p.wobDiv = setting<&bk::SynthPatchState::wobDiv> (a, "wobbleDiv", 3);
    p.vorn = setting<&bk::SynthPatchState::vorn> (a, "vorn", 0);
}
} // namespace bk::aipatch
