// A failure told on the status line stays there until the user's next
// action or message: the library listing that a refresh of the pads starts
// never writes its count over it, not even when the same failure is told
// twice in a row.
#include "EditorTestSupport.h"

#include "base/Paths.h"
#include "pages/SampleCommands.h"
#include "pages/SamplePanel.h"

namespace
{
class FailureMessages : public bk::test::EditorFixture
{
protected:
    ~FailureMessages() override { customs.deleteRecursively(); }

    // The sample page's button with this text.
    juce::Button* sampleButton (const juce::String& text)
    {
        for (auto* child : ui().samplePanel().getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    // Presses the button and waits for the pads' refresh and the listing it
    // started to be done.
    void pressAndSettle (juce::Button& button)
    {
        const int before = ui().browser.refreshCount;
        button.triggerClick();
        ASSERT_TRUE (
            bk::test::pumpUntil ([&] { return ui().browser.refreshCount > before && ! ui().browser.isBusy(); }, 20000));
        bk::test::drainMessages();
    }

    const juce::File customs = bk::appDataDir().getChildFile ("Customs");
};

TEST_F (FailureMessages, AFailedSaveToPadToldTwiceStaysOverTheListing)
{
    openEditor();
    ASSERT_TRUE (bk::test::pumpUntil ([this] { return ! ui().browser.isBusy(); }, 20000));
    juce::AudioBuffer<float> tone (2, 4000);
    for (int i = 0; i < 4000; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.3f * std::sin (0.02f * (float) i));
    proc.setEditorAudio (std::move (tone), 44100.0, "Loop", {}, false);
    proc.editSampleEditor ([] (bk::SampleEditState& s) { s.chops = { 1000, 2000 }; });
    customs.deleteRecursively();
    ASSERT_TRUE (customs.replaceWithText ("not a folder"));

    const auto failed = juce::String (bk::samplecmd::saveFailed) + ": Customs is not a folder";
    for (const auto* text : { "SAVE>PAD", "SAVE>PAD", "CHOPS>BANK" })
    {
        SCOPED_TRACE (text);
        auto* button = sampleButton (text);
        ASSERT_NE (button, nullptr);
        pressAndSettle (*button);
        EXPECT_EQ (ui().getStatus(), failed);
    }
}
} // namespace
