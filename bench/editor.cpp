// The editor's cost on the message thread: opening it, painting it whole
// with each page in front (light show on and off) and one tick of its 33 ms
// timer. References in the same program: JUCE's generic editor opened on the
// same processor, and a plain JUCE fill of a window-sized image.
// Run under a display (xvfb-run -a).
#include "BenchMain.h"

#include "editor/BrakkonAudioProcessorEditor.h"
#include "processor/BrakkonAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
// Made by main before the benchmarks run and torn down after them.
BrakkonAudioProcessor* theProcessor = nullptr;

BrakkonAudioProcessor& processor()
{
    return *theProcessor;
}

// The editor as a host holds it, closed again when the benchmark ends.
struct OpenEditor
{
    OpenEditor()
    {
        host.reset (processor().createEditorIfNeeded());
        editor = dynamic_cast<BrakkonAudioProcessorEditor*> (host.get());
    }
    ~OpenEditor()
    {
        processor().editorBeingDeleted (host.get());
        host.reset();
    }
    std::unique_ptr<juce::AudioProcessorEditor> host;
    BrakkonAudioProcessorEditor* editor = nullptr;
};

void BM_OpenEditor (benchmark::State& state)
{
    auto& proc = processor();
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> e (proc.createEditorIfNeeded());
        benchmark::DoNotOptimize (e.get());
        proc.editorBeingDeleted (e.get());
        e.reset();
    }
}

void BM_OpenGenericEditorReference (benchmark::State& state)
{
    auto& proc = processor();
    for (auto _ : state)
    {
        auto e = std::make_unique<juce::GenericAudioProcessorEditor> (proc);
        e->setSize (1240, 780);
        benchmark::DoNotOptimize (e.get());
        proc.editorBeingDeleted (e.get());
        e.reset();
    }
}

// Arguments: page 0..4, light show off (0) or on (1).
void BM_PaintEditor (benchmark::State& state)
{
    OpenEditor open;
    auto& e = *open.editor;
    processor().idea.lightShow = state.range (1) != 0;
    e.setPage ((int) state.range (0));
    e.pulse = 0.6f;
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
    }
    e.setPage (0);
}

void BM_PaintFillReference (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 1240, 780, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::navy, 0, 0, juce::Colours::black, 0, 780, false));
        g.fillAll();
    }
}

// Arguments: light show off (0) or on (1).
void BM_TimerTick (benchmark::State& state)
{
    OpenEditor open;
    auto& e = *open.editor;
    processor().idea.lightShow = state.range (0) != 0;
    for (auto _ : state)
    {
        processor().padHitMask.fetch_or (1u);
        e.tick();
    }
}
} // namespace

BENCHMARK (BM_OpenEditor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenGenericEditorReference)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintEditor)
    ->Unit (benchmark::kMillisecond)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 0, 1 } });
BENCHMARK (BM_PaintFillReference)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimerTick)->Unit (benchmark::kMicrosecond)->Arg (0)->Arg (1);

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bk-bench-home", "", false);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        // The processor reads the user's folder when it is built: the private
        // home must be in place first, so it is made inside the run.
        struct Runner
        {
            static int run (int c, char** v, const juce::File& h)
            {
                return bk::bench::runWithPrivateHome (c, v, h);
            }
        };
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        home.getChildFile (".config").createDirectory();
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        BrakkonAudioProcessor proc;
        // A user past the first-run card: the card would cover every page.
        proc.library->setOnboarded (true);
        theProcessor = &proc;
        result = Runner::run (argc, argv, home);
        theProcessor = nullptr;
    }
    home.deleteRecursively();
    return result;
}
