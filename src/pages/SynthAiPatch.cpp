#include "pages/SynthAiPatch.h"

#include <cmath>

namespace bk::aipatch
{
namespace
{
const juce::var* find (const juce::var& object, const char* key)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperties().getVarPointer (juce::Identifier (key));
    return nullptr;
}

// The number a text begins with (0 when none), as a double.
double leadingNumber (const juce::String& text, bool wholeOnly)
{
    auto s = text.trimStart();
    const auto* p = s.toRawUTF8();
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
    if (t == "square") return 1;
    if (t == "sine") return 2;
    if (t == "triangle") return 3;
    if (t == "noise") return 4;
    return 0;
}
} // namespace

bool isUsable (const juce::var& answer)
{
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
    if (const auto* n = find (a, "name"); n != nullptr && ! n->isArray() && ! n->isObject())
        name = text (*n);
    p.name = name.substring (0, maxNameLength);

    if (const auto* oscs = find (a, "oscs"); oscs != nullptr && oscs->isArray() && oscs->size() > 0)
    {
        const int count = juce::jmin (oscs->size(), bk::SynthPatchState::numOscs);
        for (int k = 0; k < count; ++k)
        {
            const auto& element = (*oscs)[k];
            if (! element.isObject() && ! element.isArray())
                continue; // a plain value leaves its oscillator alone
            auto& o = p.osc[(size_t) k];
            o.wave = waveFrom (find (element, "wave"));
            o.oct = integer (element, "octave", 0, -3, 3);
            o.det = number (element, "detuneCents", 0, -100, 100);
            o.lvl = number (element, "level", 0, 0, 1);
        }
    }

    p.fType = integer (a, "filterType", 0, 0, 2);
    p.cut = number (a, "cutoffHz", 9000, 30, 18000);
    p.res = number (a, "resonance", 0.25, 0, 1);
    p.fEnv = number (a, "filterEnvAmt", 0, -1, 1);
    p.drive = number (a, "drive", 0, 0, 1);
    p.aA = number (a, "ampA", 4, 0, 2000);
    p.aD = number (a, "ampD", 250, 1, 4000);
    p.aS = number (a, "ampS", 0.8, 0, 1);
    p.aR = number (a, "ampR", 180, 1, 6000);
    p.fA = number (a, "fltA", 1, 0, 2000);
    p.fD = number (a, "fltD", 300, 1, 4000);
    p.fS = number (a, "fltS", 0.2, 0, 1);
    p.fR = number (a, "fltR", 200, 1, 6000);
    p.glide = number (a, "glideMs", 0, 0, 500);
    p.uni = integer (a, "unison", 1, 1, 7);
    p.uniSpread = number (a, "unisonSpreadCents", 14, 0, 50);
    p.grit = number (a, "grit", 0, 0, 1);
    p.crush = number (a, "crush", 0, 0, 1);
    p.chorus = number (a, "chorus", 0, 0, 1);
    p.velvet = number (a, "velvet", 0, 0, 1);
    p.echo = number (a, "echo", 0, 0, 1);
    p.echoDiv = integer (a, "echoDiv", 4, 0, 8);
    p.wob = number (a, "wobble", 0, 0, 1);
    p.wobDiv = integer (a, "wobbleDiv", 3, 0, 8);
    p.vorn = number (a, "vorn", 0, 0, 1);
}
} // namespace bk::aipatch
