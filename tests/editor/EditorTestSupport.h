#pragma once

#include "editor/BrakkonAudioProcessorEditor.h"
#include "editor/EditorInternals.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/Pictures.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace bk::test
{
// Opens the editor the way a host does and closes it the same way.
class EditorFixture : public ::testing::Test
{
protected:
    // The first-run card would cover every page: tests of the card clear
    // the flag again themselves.
    EditorFixture() { proc.sampleLibrary().setOnboarded (true); }

    void openEditor()
    {
        closeEditor();
        host.reset (proc.createEditorIfNeeded());
        editor = dynamic_cast<BrakkonAudioProcessorEditor*> (host.get());
        ASSERT_NE (editor, nullptr);
    }

    // The open window's own parts and steps.
    EditorInternals ui() const { return internals (*editor); }

    // Tests that write the idea's records by hand wait for the pad loader
    // first: the instrument itself changes them only through the processor.
    void waitForPadLoad()
    {
        ASSERT_TRUE (pumpUntil ([this] { return ui().padLoadsFinished > 0; }));
    }

    void closeEditor()
    {
        if (host != nullptr)
        {
            proc.editorBeingDeleted (host.get());
            host.reset();
            editor = nullptr;
        }
    }

    void TearDown() override { closeEditor(); }

    // The events queued in the pad-event ring since `from`.
    std::vector<BrakkonAudioProcessor::PadEvent> ringSince (int from)
    {
        std::vector<BrakkonAudioProcessor::PadEvent> out;
        auto ring = internals (proc);
        for (int i = from; i != ring.padEventWrite.load(); i = (i + 1) % BrakkonAudioProcessor::padEventCapacity)
            out.push_back (ring.padEvents[(size_t) i]);
        return out;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
    std::unique_ptr<juce::AudioProcessorEditor> host;
    BrakkonAudioProcessorEditor* editor = nullptr;
};

// A mouse event at a point of a component, as the main mouse source sends it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}

// Writes a short stereo click of the given length into a WAV file.
inline juce::File writeClick (const juce::File& file, int frames, float level = 0.9f)
{
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    audio.setSample (0, 0, level);
    audio.setSample (1, 0, level);
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

inline juce::File scratchDir (const char* name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    dir.createDirectory();
    return dir;
}

// Saves a component's look into the build folder for a person to see.
inline bool writeSnapshot (juce::Component& c, const juce::String& fileName)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    const auto file = pictureFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace bk::test
