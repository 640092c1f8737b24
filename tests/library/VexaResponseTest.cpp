/*
 * Checks how bk::AIClient::parse turns a JSON answer into a bk::VexaResponse, and how
 * offlineFallback builds one from a typed query. Each case passes JSON text through parseText and
 * compares the filters, synth layers, profile and recipe against fixed defaults, bounds and name
 * mappings. The cases establish several rules. Null and scalar answers fail, and so does any
 * answer with an error member. A malformed part keeps only its own defaults. Out-of-range finite
 * numbers are held at a bound, while non-finite ones take the key's default. The parser,
 * SynthLayer::withinRanges and heldDurationMs all hold values to the same ranges.
 */
#include "library/AIClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
// Goes through juce::JSON::parse, so each case can state its answer as JSON text instead of
// building a var by hand.
bk::VexaResponse parseText (const juce::String& json)
{
    return bk::AIClient::parse (juce::JSON::parse (json));
}

// Builds the expected StringArray from UTF-8 literals and keeps empty and blank entries, so a
// comparison sees every element the parser kept.
juce::StringArray words (std::initializer_list<const char*> list)
{
    juce::StringArray a;
    for (auto* w : list)
        a.add (juce::String::fromUTF8 (w));
    return a;
}
} // namespace

TEST (VexaParse, NotAnObjectIsABadResponse)
{
    // Null, two numbers, text and both booleans: none is an object or array, and each must give ok
    // and online false with the message bad_response.
    const juce::var values[] = { juce::var(), juce::var (42), juce::var (1.5), juce::var ("text"), juce::var (true), juce::var (false) };
    for (const auto& v : values)
    {
        const auto r = bk::AIClient::parse (v);
        EXPECT_FALSE (r.ok) << v.toString();
        EXPECT_FALSE (r.online);
        EXPECT_EQ (r.message, "bad_response");
    }
}

TEST (VexaParse, ErrorMemberFailsTheAnswerAndReadsNothingElse)
{
    struct Case
    {
        const char* json;
        const char* message;
    };
    // The error member fails the answer whatever its value, even null or false. The message comes
    // from message when that is present, turned into text (7 reads "7"), and otherwise from error
    // (null reads as ""). Key order does not matter, and keywords are not read.
    const Case cases[] = {
        { R"({"error":"rate_limited","message":"Too many requests","keywords":["kick"]})", "Too many requests" },
        { R"({"error":"quota"})", "quota" },
        { R"({"error":null})", "" },
        { R"({"error":false,"message":7})", "7" },
        { R"({"message":"not an error","error":"x"})", "not an error" },
    };

    for (const auto& c : cases)
    {
        const auto r = parseText (c.json);
        EXPECT_FALSE (r.ok) << c.json;
        EXPECT_FALSE (r.online) << c.json;
        EXPECT_EQ (r.message, juce::String (c.message)) << c.json;
        EXPECT_TRUE (r.filters.words.isEmpty()) << c.json;
    }
}

TEST (VexaParse, EmptyArrayIsAnOnlineAnswerWithEveryDefault)
{
    // An array is not an error: it reads as an online answer in which every part holds its
    // default. These are the defaults the later cases compare against: duration 500, profile
    // 0.5/0.3/0.7, recipe decay 500, ratio 2 and layer gain -6.
    const auto r = parseText ("[]");
    EXPECT_TRUE (r.ok);
    EXPECT_TRUE (r.online);
    EXPECT_TRUE (r.message.isEmpty());
    EXPECT_TRUE (r.filters.words.isEmpty());
    EXPECT_TRUE (r.filters.categories.isEmpty());
    EXPECT_TRUE (r.filters.brightness.isEmpty());
    EXPECT_TRUE (r.filters.length.isEmpty());
    EXPECT_FALSE (r.filters.favoritesOnly);
    EXPECT_FALSE (r.hasSynth);
    EXPECT_EQ (r.durationMs, 500.0f);
    EXPECT_TRUE (r.layers.empty());
    EXPECT_EQ (r.profile.brightness01, 0.5f);
    EXPECT_EQ (r.profile.sub01, 0.3f);
    EXPECT_EQ (r.profile.short01, 0.7f);
    EXPECT_EQ (r.recipe.decayMs, 500.0f);
    EXPECT_EQ (r.recipe.compRatio, 2.0f);
    EXPECT_EQ (r.recipe.layer.gainDb, -6.0f);
    EXPECT_TRUE (r.recipe.layer.category.isEmpty());
}

TEST (VexaParse, FindAnswerFillsTheFilters)
{
    // Keywords are kept as given: case, surrounding blanks, empty and duplicate entries all
    // survive, and the number 3 becomes "3". Categories are not checked against any list.
    const auto r = parseText (R"({"keywords":["Dark"," kick ","","kick",3],"categories":["Kicks","Nope"],
                                   "brightness":"dark","length":"short","favoritesOnly":true})");
    ASSERT_TRUE (r.ok);
    EXPECT_TRUE (r.online);
    EXPECT_EQ (r.filters.words, words ({ "Dark", " kick ", "", "kick", "3" }));
    EXPECT_EQ (r.filters.categories, words ({ "Kicks", "Nope" }));
    EXPECT_EQ (r.filters.brightness, "dark");
    EXPECT_EQ (r.filters.length, "short");
    // favoritesOnly stays false even though the answer sends true.
    EXPECT_FALSE (r.filters.favoritesOnly);
}

TEST (VexaParse, FilterMembersOfTheWrongShape)
{
    // Texts where arrays belong give nothing; "any" means no filter, while
    // other spellings are kept as they are.
    const auto r = parseText (R"({"keywords":"kick snare","categories":{"a":1},"brightness":"any","length":"ANY"})");
    EXPECT_TRUE (r.ok);
    EXPECT_TRUE (r.online);
    EXPECT_TRUE (r.filters.words.isEmpty());
    EXPECT_TRUE (r.filters.categories.isEmpty());
    EXPECT_TRUE (r.filters.brightness.isEmpty());
    // Only the lower-case "any" is dropped, so the check is case-sensitive.
    EXPECT_EQ (r.filters.length, "ANY");

    // Null reads as an empty filter, while a number is turned into its text.
    const auto n = parseText (R"({"brightness":null,"length":5})");
    EXPECT_TRUE (n.filters.brightness.isEmpty());
    EXPECT_EQ (n.filters.length, "5");
}

TEST (VexaParse, MakeAnswerReadsSynthProfileAndRecipe)
{
    // A full answer with all three parts. Wave names map to numbers (saw 1, triangle 3, noise 4,
    // and square 2 in the next case), and filterType lowpass maps to 1.
    const auto r = parseText (R"({
        "keywords": ["808"], "categories": ["Kicks"],
        "synth": { "durationMs": 900, "layers": [
            { "wave": "saw", "freqStartHz": 180, "freqEndHz": 45, "gainDb": -2, "attackMs": 0.5,
              "decayMs": 700, "fmRatio": 2, "fmDepth": 1.5, "noiseFilterHz": 4000 },
            { "wave": "noise" }, { "wave": "triangle" } ] },
        "profile": { "brightness01": 0.2, "sub01": 0.9, "short01": 0.4 },
        "recipe": { "pitchSemi": -5, "attackMs": 2, "decayMs": 800, "releaseMs": 120, "filterType": "lowpass",
                    "filterHz": 2500, "eqLowDb": 3, "eqMidDb": -2, "eqMidHz": 900, "eqHighDb": -4,
                    "compThreshDb": -18, "compRatio": 4, "grit": 0.3, "reverse": true,
                    "layer": { "category": "Claps", "gainDb": -9, "pitchSemi": 7 } } })");

    ASSERT_TRUE (r.ok);
    EXPECT_TRUE (r.online);
    EXPECT_EQ (r.filters.words, words ({ "808" }));
    EXPECT_TRUE (r.hasSynth);
    EXPECT_EQ (r.durationMs, 900.0f);
    ASSERT_EQ (r.layers.size(), 3u);
    EXPECT_EQ (r.layers[0].wave, 1);
    EXPECT_EQ (r.layers[0].freqStartHz, 180.0f);
    EXPECT_EQ (r.layers[0].freqEndHz, 45.0f);
    EXPECT_EQ (r.layers[0].gainDb, -2.0f);
    EXPECT_EQ (r.layers[0].attackMs, 0.5f);
    EXPECT_EQ (r.layers[0].decayMs, 700.0f);
    EXPECT_EQ (r.layers[0].fmRatio, 2.0f);
    EXPECT_EQ (r.layers[0].fmDepth, 1.5f);
    EXPECT_EQ (r.layers[0].noiseFilterHz, 4000.0f);
    EXPECT_EQ (r.layers[1].wave, 4);
    EXPECT_EQ (r.layers[2].wave, 3);

    EXPECT_FLOAT_EQ (r.profile.brightness01, 0.2f);
    EXPECT_FLOAT_EQ (r.profile.sub01, 0.9f);
    EXPECT_FLOAT_EQ (r.profile.short01, 0.4f);

    const auto& c = r.recipe;
    EXPECT_EQ (c.pitchSemi, -5.0f);
    EXPECT_EQ (c.attackMs, 2.0f);
    EXPECT_EQ (c.decayMs, 800.0f);
    EXPECT_EQ (c.releaseMs, 120.0f);
    EXPECT_EQ (c.filterType, 1);
    EXPECT_EQ (c.filterHz, 2500.0f);
    EXPECT_EQ (c.eqLowDb, 3.0f);
    EXPECT_EQ (c.eqMidDb, -2.0f);
    EXPECT_EQ (c.eqMidHz, 900.0f);
    EXPECT_EQ (c.eqHighDb, -4.0f);
    EXPECT_EQ (c.compThreshDb, -18.0f);
    EXPECT_EQ (c.compRatio, 4.0f);
    EXPECT_FLOAT_EQ (c.grit, 0.3f);
    EXPECT_TRUE (c.reverse);
    EXPECT_EQ (c.layer.category, "Claps");
    EXPECT_EQ (c.layer.gainDb, -9.0f);
    EXPECT_EQ (c.layer.pitchSemi, 7.0f);
}

TEST (VexaParse, SynthLayersAreLimitedAndOnlyObjectsCount)
{
    // At most three layers are kept, counted in order: the fourth and fifth objects here are
    // dropped.
    const auto five = parseText (R"({"synth":{"layers":[{"wave":"saw"},{"wave":"square"},{"wave":"noise"},{"wave":"triangle"},{}]}})");
    ASSERT_EQ (five.layers.size(), 3u);
    EXPECT_EQ (five.layers[0].wave, 1);
    EXPECT_EQ (five.layers[1].wave, 2);
    EXPECT_EQ (five.layers[2].wave, 4);

    // The number 5 is skipped rather than counted. Each empty object still makes a layer with
    // every default, and a single layer is enough for hasSynth.
    const auto mixed = parseText (R"({"synth":{"layers":[5,{},{}]}})");
    ASSERT_EQ (mixed.layers.size(), 2u);
    EXPECT_TRUE (mixed.hasSynth);
    for (const auto& l : mixed.layers)
    {
        // Layer defaults: wave 0, 440 Hz at both ends, -3 dB, 1 ms attack, 300 ms decay, no FM and
        // a 9000 Hz noise filter.
        EXPECT_EQ (l.wave, 0);
        EXPECT_EQ (l.freqStartHz, 440.0f);
        EXPECT_EQ (l.freqEndHz, 440.0f);
        EXPECT_EQ (l.gainDb, -3.0f);
        EXPECT_EQ (l.attackMs, 1.0f);
        EXPECT_EQ (l.decayMs, 300.0f);
        EXPECT_EQ (l.fmRatio, 0.0f);
        EXPECT_EQ (l.fmDepth, 0.0f);
        EXPECT_EQ (l.noiseFilterHz, 9000.0f);
    }

    // Five non-objects then one object: only the object is read.
    const auto late = parseText (R"({"synth":{"layers":[1,2,3,4,5,{"wave":"square"}]}})");
    ASSERT_EQ (late.layers.size(), 1u);
    EXPECT_EQ (late.layers[0].wave, 2);
}

TEST (VexaParse, SynthDurationAndWaveNames)
{
    struct Case
    {
        const char* json;
        float durationMs;
        bool hasSynth;
    };
    // durationMs is held to 30..8000, so 10 becomes 30 and 20000 becomes 8000. "1200ms" reads as
    // its leading number, and a present null reads as 0 and so meets 30. A synth that is not an
    // object, or layers that are not an array, leave the default 500. hasSynth needs at least one
    // layer, not just a duration.
    const Case cases[] = {
        { R"({"synth":{"durationMs":10}})", 30.0f, false },
        { R"({"synth":{"durationMs":20000}})", 8000.0f, false },
        { R"({"synth":{"durationMs":"1200ms"}})", 1200.0f, false },
        { R"({"synth":{"durationMs":null,"layers":[{}]}})", 30.0f, true },
        { R"({"synth":"big"})", 500.0f, false },
        { R"({"synth":[]})", 500.0f, false },
        { R"({"synth":{"layers":{}}})", 500.0f, false },
    };
    for (const auto& c : cases)
    {
        const auto r = parseText (c.json);
        EXPECT_TRUE (r.ok) << c.json;
        EXPECT_EQ (r.durationMs, c.durationMs) << c.json;
        EXPECT_EQ (r.hasSynth, c.hasSynth) << c.json;
    }

    // Wave names match exactly: a capitalised name, a number or an unknown name all give wave 0.
    const auto waves = parseText (R"({"synth":{"layers":[{"wave":"Saw"},{"wave":1},{"wave":"sine"}]}})");
    ASSERT_EQ (waves.layers.size(), 3u);
    for (const auto& l : waves.layers)
        EXPECT_EQ (l.wave, 0);
}

TEST (VexaParse, RecipeClampsAndMapsItsTexts)
{
    // Bounds seen here: attack at least 0, threshold at most 0 dB, ratio at least 1, grit at most
    // 1, decay at least 1, pitch within ±24 semitones and layer gain at most 0 dB. An unknown
    // filterType such as bandpass gives 0.
    const auto r = parseText (R"({"recipe":{"attackMs":-5,"compThreshDb":6,"compRatio":0.5,"grit":2,"decayMs":null,
                                            "filterType":"bandpass","reverse":"yes","pitchSemi":99,
                                            "layer":{"gainDb":3,"pitchSemi":-30,"category":12}}})");
    const auto& c = r.recipe;
    EXPECT_EQ (c.attackMs, 0.0f);
    EXPECT_EQ (c.compThreshDb, 0.0f);
    EXPECT_EQ (c.compRatio, 1.0f);
    EXPECT_EQ (c.grit, 1.0f);
    EXPECT_EQ (c.decayMs, 1.0f); // a present null reads as 0, then meets the lower bound
    EXPECT_EQ (c.filterType, 0);
    // reverse given as text reads as false.
    EXPECT_FALSE (c.reverse);
    EXPECT_EQ (c.pitchSemi, 24.0f);
    EXPECT_EQ (c.layer.gainDb, 0.0f);
    EXPECT_EQ (c.layer.pitchSemi, -24.0f);
    // A numeric category becomes its text.
    EXPECT_EQ (c.layer.category, "12");
    EXPECT_EQ (c.releaseMs, 40.0f); // missing: default

    // highpass maps to 2. For reverse, any nonzero number is true, negatives included, while 0 and
    // null are false.
    EXPECT_EQ (parseText (R"({"recipe":{"filterType":"highpass","reverse":1}})").recipe.filterType, 2);
    EXPECT_TRUE (parseText (R"({"recipe":{"reverse":1}})").recipe.reverse);
    EXPECT_TRUE (parseText (R"({"recipe":{"reverse":-0.5}})").recipe.reverse);
    EXPECT_FALSE (parseText (R"({"recipe":{"reverse":0}})").recipe.reverse);
    EXPECT_FALSE (parseText (R"({"recipe":{"reverse":null}})").recipe.reverse);
}

TEST (VexaParse, ProfileIsNotClamped)
{
    // Profile values are read without bounds, and numeric text such as "0.25" is converted.
    const auto r = parseText (R"({"profile":{"brightness01":3,"sub01":-2,"short01":"0.25"}})");
    EXPECT_EQ (r.profile.brightness01, 3.0f);
    EXPECT_EQ (r.profile.sub01, -2.0f);
    EXPECT_EQ (r.profile.short01, 0.25f);
}

TEST (VexaParse, HostileNumbersNeverLeaveTheRange)
{
    // Values that are not finite take the key's default; huge finite ones
    // meet the bound; nothing outside a range survives.
    const auto r = parseText (R"({
        "synth": { "durationMs": 1e999, "layers": [ { "freqStartHz": -1e999, "freqEndHz": "nan", "gainDb": "inf",
                                                      "decayMs": 1e308, "attackMs": -1e308, "fmRatio": 123456789012345678901234567890 } ] },
        "profile": { "brightness01": 1e300, "sub01": "NaN", "short01": -1e999 },
        "recipe": { "filterHz": "-inf", "eqMidHz": 1e39, "compRatio": -1e39, "layer": { "gainDb": 1e999 } } })");

    ASSERT_TRUE (r.ok);
    // 1e999 is infinite once parsed, so durationMs takes its default 500 rather than meeting the
    // 8000 bound.
    EXPECT_EQ (r.durationMs, 500.0f);
    ASSERT_EQ (r.layers.size(), 1u);
    const auto& l = r.layers[0];
    EXPECT_EQ (l.freqStartHz, 440.0f);
    EXPECT_EQ (l.freqEndHz, 440.0f);
    EXPECT_EQ (l.gainDb, -3.0f);
    // 1e308 is finite, so decay meets its 6000 upper bound; likewise -1e308 gives attack 0.
    EXPECT_EQ (l.decayMs, 6000.0f);
    EXPECT_EQ (l.attackMs, 0.0f);
    // For the 30-digit number only the 0..12 range is asserted, not a particular value.
    EXPECT_GE (l.fmRatio, 0.0f);
    EXPECT_LE (l.fmRatio, 12.0f);

    EXPECT_TRUE (std::isfinite (r.profile.brightness01));
    // 1e300 lies beyond float range, yet the unbounded profile value must stay finite and above 1.
    EXPECT_GT (r.profile.brightness01, 1.0f);
    EXPECT_EQ (r.profile.sub01, 0.3f);
    EXPECT_EQ (r.profile.short01, 0.7f);

    // The text "-inf" gives filterHz its default 1000. eqMidHz 1e39, past float range but finite,
    // meets 8000, and compRatio -1e39 meets 1.
    EXPECT_EQ (r.recipe.filterHz, 1000.0f);
    EXPECT_EQ (r.recipe.eqMidHz, 8000.0f);
    EXPECT_EQ (r.recipe.compRatio, 1.0f);
    EXPECT_EQ (r.recipe.layer.gainDb, -6.0f);
}

// A synthesized sound's numbers meet the same bounds whether they come from
// an answer or from a hand-made one about to be rendered.
TEST (VexaParse, ASynthesizedSoundsNumbersMeetTheSameBoundsReadOrHandMade)
{
    using Layer = bk::SynthLayer;
    // Member pointers let one loop set a field of the hand-made layer and write the same key into
    // the JSON text.
    const std::pair<const char*, float Layer::*> fields[] = {
        { "freqStartHz", &Layer::freqStartHz }, { "freqEndHz", &Layer::freqEndHz }, { "gainDb", &Layer::gainDb },
        { "attackMs", &Layer::attackMs },       { "decayMs", &Layer::decayMs },     { "fmRatio", &Layer::fmRatio },
        { "fmDepth", &Layer::fmDepth },         { "noiseFilterHz", &Layer::noiseFilterHz },
    };
    struct Case
    {
        std::vector<float> given, held; // in the order of `fields`
    };
    // The first case lies below every lower bound, the second above every upper bound and the
    // third inside all of them. The held values therefore give each range: frequency 20..12000,
    // gain -24..0, attack 0..2000, decay 10..6000, fmRatio 0..12, fmDepth 0..10 and noise filter
    // 200..18000.
    const Case cases[] = {
        { { 1.0f, -5.0f, -90.0f, -1.0f, 0.0f, -2.0f, -3.0f, 10.0f }, { 20.0f, 20.0f, -24.0f, 0.0f, 10.0f, 0.0f, 0.0f, 200.0f } },
        { { 5e4f, 1e9f, 12.0f, 9000.0f, 6001.0f, 13.0f, 99.0f, 2e4f }, { 12000.0f, 12000.0f, 0.0f, 2000.0f, 6000.0f, 12.0f, 10.0f, 18000.0f } },
        { { 300.0f, 80.0f, -6.0f, 5.0f, 250.0f, 2.0f, 1.5f, 4000.0f }, { 300.0f, 80.0f, -6.0f, 5.0f, 250.0f, 2.0f, 1.5f, 4000.0f } },
    };
    for (const auto& c : cases)
    {
        Layer handMade;
        juce::String json ("{\"synth\":{\"layers\":[{\"wave\":\"saw\"");
        for (size_t i = 0; i < std::size (fields); ++i)
        {
            handMade.*fields[i].second = c.given[i];
            // juce::String (value, 3) writes three decimals, so 1e9 goes into the JSON as a plain
            // decimal number.
            json << ",\"" << fields[i].first << "\":" << juce::String (c.given[i], 3);
        }
        json << "}]}}";
        SCOPED_TRACE (json);
        const auto r = parseText (json);
        ASSERT_EQ (r.layers.size(), 1u);
        // withinRanges returns a held copy; the check after the loop shows the wave passes through
        // unchanged.
        const auto rendered = handMade.withinRanges();
        for (size_t i = 0; i < std::size (fields); ++i)
        {
            EXPECT_EQ (r.layers[0].*fields[i].second, c.held[i]) << fields[i].first << " read";
            EXPECT_EQ (rendered.*fields[i].second, c.held[i]) << fields[i].first << " hand-made";
        }
        EXPECT_EQ (rendered.wave, handMade.wave);
    }

    // The sound's length likewise.
    const std::pair<float, float> lengths[] = { { 10.0f, 30.0f }, { 9000.0f, 8000.0f }, { 650.0f, 650.0f } };
    for (const auto& [given, held] : lengths)
    {
        bk::VexaResponse handMade;
        handMade.durationMs = given;
        EXPECT_EQ (handMade.heldDurationMs(), held) << given;
        EXPECT_EQ (parseText ("{\"synth\":{\"durationMs\":" + juce::String (given) + "}}").durationMs, held) << given;
    }
}

TEST (VexaParse, PartsAreIndependent)
{
    // A malformed part leaves only its own fields at their defaults.
    const auto r = parseText (R"({"keywords":["snare"],"synth":7,"profile":"bright","recipe":{"grit":0.5,"layer":"Claps"}})");
    EXPECT_EQ (r.filters.words, words ({ "snare" }));
    // synth 7 is not an object, so no layers are read; profile "bright" keeps 0.5.
    EXPECT_FALSE (r.hasSynth);
    EXPECT_EQ (r.profile.brightness01, 0.5f);
    EXPECT_EQ (r.recipe.grit, 0.5f);
    // A text layer is not an object, so the recipe layer keeps an empty category and -6 dB while
    // grit from the same recipe is still read.
    EXPECT_TRUE (r.recipe.layer.category.isEmpty());
    EXPECT_EQ (r.recipe.layer.gainDb, -6.0f);
}

TEST (VexaFallback, SplitsLowerCasedQueryAtBlanksAndCommas)
{
    struct Case
    {
        const char* query;
        juce::StringArray expected;
    };
    // offlineFallback lower-cases the query and splits it at spaces and commas only. Tabs and
    // semicolons stay inside words, blank pieces are dropped and duplicates are kept.
    const Case cases[] = {
        { "Dark,  Punchy KICK", words ({ "dark", "punchy", "kick" }) },
        { "", {} },
        { " , ,, ", {} },
        { "lo-fi;vinyl  crackle", words ({ "lo-fi;vinyl", "crackle" }) },
        { "kick kick", words ({ "kick", "kick" }) },
        { "a\tb c", words ({ "a\tb", "c" }) },
        { "\t \n ,x", words ({ "x" }) },
        // Letters outside ASCII follow the framework's lower-casing.
        { "\xc3\x89TH\xc3\x89R\xc3\x89 Pad", juce::StringArray (juce::String::fromUTF8 ("\xc3\x89TH\xc3\x89R\xc3\x89").toLowerCase(), "pad") },
    };

    for (const auto& c : cases)
    {
        // The result is ok but offline, with an empty message, no categories, no synth and the
        // default 500 ms duration.
        const auto r = bk::AIClient::offlineFallback (juce::String::fromUTF8 (c.query));
        EXPECT_TRUE (r.ok) << c.query;
        EXPECT_FALSE (r.online);
        EXPECT_TRUE (r.message.isEmpty());
        EXPECT_EQ (r.filters.words, c.expected) << c.query << " gave [" << r.filters.words.joinIntoString ("|") << "]";
        EXPECT_TRUE (r.filters.categories.isEmpty());
        EXPECT_FALSE (r.hasSynth);
        EXPECT_EQ (r.durationMs, 500.0f);
    }
}
