// JUCE's component that embeds a foreign X window, as its LV2 and VST3
// hosts put plug-in windows in it, with a window of the test's own X client
// in place of a plug-in's: a resize of the embedded window reaches the
// component while it lives, and nothing of it runs after the component is
// gone, even when the resize came in just before it went.
#include "pages/PagesTestSupport.h"
#include "plugin/TestXClient.h"
#include "support/MessageLoop.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace
{
// A desktop window holding the embedding component, filled by it; asked to
// close (as a window manager asks), it deletes the component at once, as
// the instrument's plug-in window deletes itself and its editor.
class EmbeddingWindow : public juce::Component
{
public:
    EmbeddingWindow (unsigned long client, int width, int height)
    {
        setSize (width, height);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        embed = std::make_unique<juce::XEmbedComponent> (client, false, false);
        addAndMakeVisible (*embed);
        setVisible (true);
    }

    void resized() override
    {
        if (embed != nullptr)
            embed->setBounds (getLocalBounds());
    }

    void userTriedToCloseWindow() override { embed.reset(); }

    std::unique_ptr<juce::XEmbedComponent> embed;
};

class XEmbedTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { bk::test::provideWindowManagerAtoms(); }

    void SetUp() override
    {
        if (! client.connected())
            GTEST_SKIP() << "no libX11 or no display";
    }

    juce::ScopedJuceInitialiser_GUI gui;
    bk::test::TestXClient client;
};

TEST_F (XEmbedTest, AResizeJustBeforeTheComponentGoesReachesNothingAfterIt)
{
    using Size = std::pair<int, int>;
    const Size fits { 200, 120 };
    EmbeddingWindow window (client.window (fits.first, fits.second), fits.first, fits.second);
    ASSERT_NE (window.getPeer(), nullptr);
    ASSERT_TRUE (bk::test::drainMessages());

    // While the component lives, the embedded window's own resize reaches it
    // (through a posted message), and it gives the window its own size back.
    client.resize (300, 200);
    client.sync();
    EXPECT_TRUE (bk::test::pumpUntil ([&] { return client.size() == fits; }, 10000))
        << "the resize never reached the component: " << client.size().first << " x " << client.size().second;
    // The component's own resize of the window comes back to it as well: once
    // the server has sent that (a round trip of the test's own), two rounds of
    // the loop read it and run the message it posts.
    client.sync();
    ASSERT_TRUE (bk::test::drainMessages());
    ASSERT_TRUE (bk::test::drainMessages());

    // The window resizes itself and the component is deleted in one go, before
    // the message that the resize posts has run.
    client.resize (260, 180);
    client.askToClose ((unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle());
    client.sync();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return window.embed == nullptr; }, 10000));

    // Every message posted so far runs now: none of them reaches the deleted
    // component (which would be a use of freed memory).
    EXPECT_TRUE (bk::test::drainMessages());
    EXPECT_TRUE (bk::test::drainMessages());

    // Nothing of it acts on the window any more: a size the window takes now
    // stays.
    const Size own { 240, 150 };
    client.resize (own.first, own.second);
    client.sync();
    EXPECT_TRUE (bk::test::drainMessages());
    EXPECT_TRUE (bk::test::drainMessages());
    EXPECT_EQ (client.size(), own);
}
} // namespace
