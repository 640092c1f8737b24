#include "engine/SampleOscillator.h"

#include "engine/RootDetection.h"
#include "engine/SynthDsp.h"

namespace bk
{
namespace
{
    // A silent oscillator is given this level, so that the sound is heard.
    constexpr float silentLevel = 0.001f;
    constexpr float heardLevel = 0.8f;
    // Middle C, for a sound without a clear pitch.
    constexpr float rootWithoutPitch = 60.0f;
} // namespace

int sampleOscillatorSlot (int oscillator) noexcept
{
    constexpr int last = SynthPatchState::numOscs - 1;
    return oscillator >= 0 && oscillator < last ? oscillator : last;
}

float sampleRootNote (const LoadedSample& sound)
{
    // Any pitch found lies above 19 (25 Hz); a result not above 0 means none.
    const float found = detectRootMidi (sound.buffer, sound.sampleRate);
    return found > 0.0f ? found : rootWithoutPitch;
}

void loadSampleIntoOscillator (SynthOsc& osc, const juce::String& path, const juce::String& name,
                               std::optional<float> root)
{
    osc.wave = synthdsp::waveSample;
    osc.path = path;
    osc.sname = name;
    if (osc.lvl <= silentLevel)
        osc.lvl = heardLevel;
    if (root.has_value())
        osc.root = *root;
}
} // namespace bk
