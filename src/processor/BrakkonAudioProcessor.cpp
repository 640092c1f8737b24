#include "processor/BrakkonAudioProcessor.h"

#include "base/Paths.h"

juce::AudioProcessor::BusesProperties BrakkonAudioProcessor::makeBuses()
{
    auto props = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (const char* name : { "Drums", "Synth", "Sub", "Sample" })
        props = props.withOutput (name, juce::AudioChannelSet::stereo(), false);
    for (int i = 1; i <= 8; ++i)
        props = props.withOutput ("Out " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return props;
}

BrakkonAudioProcessor::BrakkonAudioProcessor()
    : juce::AudioProcessor (makeBuses())
{
    // Pad paths change under the edit lock, where the pad loaders read them
    // with the pad's generation (the newest paths: staged ones included).
    engine.readPadPaths = [this] (int bank, int pad, juce::String (&paths)[bk::Engine::numLayers])
    {
        const juce::ScopedLock sl (staged.lock());
        const auto& p = staged.newestIdea().crate.banks[(size_t) bank].pads[(size_t) pad];
        for (int l = 0; l < bk::Engine::numLayers; ++l)
            paths[l] = p.layers[(size_t) l].path;
        return engine.padGeneration (bank, pad);
    };

    for (auto* keyboard : { &synthKeyboard, &subKeyboard, &sampleKeyboard })
        keyboard->addListener (&keyboardQueue);

    // The inserts run what waits for them themselves only while no audio runs.
    // An offline render is never at rest between its blocks, however long the
    // host takes between them: a save meanwhile would change what it renders.
    inserts.renderAtRest = [this] { return ! isNonRealtime() && staged.renderIdle(); };
}

BrakkonAudioProcessor::~BrakkonAudioProcessor()
{
    // What a job posted through the processor's lifeline no longer runs, and
    // one running on the message thread returns first when the host destroys
    // the instrument on another thread.
    alive.cut();
    // Running bounces and loads read the cache and the library.
    jobs.waitForAll();
    for (auto* keyboard : { &synthKeyboard, &subKeyboard, &sampleKeyboard })
        keyboard->removeListener (&keyboardQueue);
    engine.readPadPaths = nullptr;
}

juce::StringArray BrakkonAudioProcessor::damagedSettingsFiles() const
{
    juce::StringArray files;
    if (library->configDamaged)
        files.add (bk::appDataDir().getChildFile ("config.json").getFullPathName());
    // What the index's read found is known once it has been read.
    if (library->isLoaded() && library->indexDamaged)
    {
        const auto kept = library->indexKeptAs;
        files.add (kept != juce::File() ? kept.getFullPathName()
                                        : bk::appDataDir().getChildFile ("Library").getChildFile ("index.xml").getFullPathName());
    }
    if (inserts.pluginListDamaged)
        files.add (bk::InsertRack::pluginListFile().getFullPathName());
    return files;
}

bool BrakkonAudioProcessor::armLearn (int bank, int pad) noexcept
{
    if (! juce::isPositiveAndBelow (bank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (pad, bk::Bank::numPads))
        return false;
    learnPad.store (bank * bk::Bank::numPads + pad);
    return true;
}

// ---------------------------------------------------------------------------
// Host answers
// ---------------------------------------------------------------------------
const juce::String BrakkonAudioProcessor::getName() const { return "BRAKKON YOQ"; }
double BrakkonAudioProcessor::getTailLengthSeconds() const { return 0.1; }
bool BrakkonAudioProcessor::acceptsMidi() const { return true; }
bool BrakkonAudioProcessor::producesMidi() const { return false; }
bool BrakkonAudioProcessor::isMidiEffect() const { return false; }
bool BrakkonAudioProcessor::hasEditor() const { return true; }
int BrakkonAudioProcessor::getNumPrograms() { return 1; }
int BrakkonAudioProcessor::getCurrentProgram() { return 0; }
void BrakkonAudioProcessor::setCurrentProgram (int) {}
// The one program is the whole instrument; hosts list it (an LV2 preset) by
// this name.
const juce::String BrakkonAudioProcessor::getProgramName (int index) { return index == 0 ? getName() : juce::String(); }
void BrakkonAudioProcessor::changeProgramName (int, const juce::String&) {}
void BrakkonAudioProcessor::releaseResources()
{
    // Edits made from now on go straight into the records.
    staged.renderReleased();
}

bool BrakkonAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto stereo = juce::AudioChannelSet::stereo();
    if (layouts.getMainOutputChannelSet() != stereo)
        return false;

    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && set != stereo)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const int block = juce::jmax (1, maximumBlockSize);
    sampleRate.store (newSampleRate, std::memory_order_release);
    engine.prepare (newSampleRate, block);
    synth.prepare (newSampleRate, block);
    // The newest patch, copied under the edit lock: an edit may be landing
    // on another thread while the host prepares.
    synth.loadSamples (readSynth());
    sub.prepare (newSampleRate, block);
    globalMix.prepare (newSampleRate, block);
    samplePlayer.prepare (newSampleRate, block);
    inserts.prepare (newSampleRate, block);

    render.prepare (block);
    sampleEditorSound.prepareCapture (newSampleRate);

    // The render callback counts as stopped once no block has started for
    // two block lengths, and never sooner than 100 ms.
    const double idleSeconds = juce::jmax (0.1, 2.0 * block / juce::jmax (1.0, newSampleRate));
    staged.renderPrepared (idleSeconds);

    // The first block of an offline render carries every restored insert.
    if (isNonRealtime())
        inserts.waitForRestoredSlots (offlineInsertWait);
}

// ---------------------------------------------------------------------------
// Render callback and state chunk (AudioRender.cpp, StateChunk.cpp)
// ---------------------------------------------------------------------------
void BrakkonAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // An offline render's block carries every restored insert: one still
    // loading is waited for here, however and whenever the host said
    // "offline" (a VST3 host's first offline process call tells it under
    // the render lock, which the wait holds: the loads swap their plug-ins
    // in meanwhile without it). A live block never waits.
    if (isNonRealtime() && inserts.restoredSlotsLoading() > 0)
        inserts.waitInOfflineBlock (offlineInsertWait);
    render.process (buffer, midi);
}

bool BrakkonAudioProcessor::pushPadEvent (const PadEvent& event) noexcept
{
    // The render callback indexes the crate with these.
    if (! juce::isPositiveAndBelow (event.bank, bk::Crate::numBanks) || ! juce::isPositiveAndBelow (event.pad, bk::Bank::numPads))
        return false;
    return padEvents.push (event);
}

void BrakkonAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { stateChunk.save (destData); }
void BrakkonAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateChunk.restore (data, sizeInBytes);
    if (isNonRealtime())
        inserts.waitForRestoredSlots (offlineInsertWait);
}
juce::String BrakkonAudioProcessor::getRestoreProblem() const { return stateChunk.problem(); }
