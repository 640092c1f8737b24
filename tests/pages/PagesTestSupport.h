#pragma once

#include "look/BKLookAndFeel.h"
#include "processor/BrakkonAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/Pictures.h"
#include "support/StereoStubInstance.h"

#include "../../tools/WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace bk::test
{
// A bare X server (Xvfb without a window manager) lacks the atoms a desktop
// always has (see bk::tools::provideWindowManagerAtoms): made once per
// process, before JUCE opens its own connection.
inline void provideWindowManagerAtoms()
{
    static const bool done = []
    {
        bk::tools::provideWindowManagerAtoms();
        return true;
    }();
    juce::ignoreUnused (done);
}

// A plug-in instance without a format behind it: what a slot holds, with a
// name of our choosing (possibly empty) and a log of when it and the editor
// shown for it go.
class FakeInstance : public StereoStubInstance
{
public:
    explicit FakeInstance (juce::String pluginName, std::vector<juce::String>* eventLog = nullptr)
        : StereoStubInstance (std::move (pluginName)), log (eventLog)
    {
    }

    ~FakeInstance() override
    {
        if (log != nullptr)
            log->push_back ("instance gone");
    }

    // JUCE tells the processor when its editor goes; the generic editor
    // shown for a plug-in without its own does not count as its editor, so
    // the test watches the window's content instead.
    std::vector<juce::String>* log;
};

// The colour of one pixel of a component's snapshot.
inline juce::Colour pixelAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Writes a picture as a PNG into the pages' folder of the build folder, for
// a person to look at.
inline void writePngImage (const juce::Image& image, const juce::String& fileName)
{
    juce::File out = pictureFile ("pages-png/" + fileName);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    EXPECT_TRUE (stream.openedOk()) << out.getFullPathName();
    juce::PNGImageFormat png;
    EXPECT_TRUE (png.writeImageToStream (image, stream)) << out.getFullPathName();
}

// Writes a snapshot of the component into the build folder for a person to
// look at, and returns it for the test's pixel probes.
inline juce::Image writePng (juce::Component& c, const juce::String& fileName)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    writePngImage (image, fileName);
    return image;
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}

// Colours compare within a small tolerance per channel (blending rounds).
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}
} // namespace bk::test
