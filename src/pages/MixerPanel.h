#pragma once

#include "look/PaintedText.h"
#include "widgets/FieldAttachment.h"
#include "model/IdeaState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class BrakkonAudioProcessor;
namespace bk
{
struct PageTick;
namespace test
{
struct MixerPanelInternals;
}
} // namespace bk

// The MIXER tab of the crate page: sixteen channel faders and the master
// fader, each with its level bar, a select cell per channel, and the selected
// channel's strip (pan, three-band EQ with a movable mid band, compressor,
// mute and solo) on the right. Message thread only; the records are written
// through the mix pages' adapter (pages/MixEdits.h). The editor's tick
// moves the level bars: each bar repaints when what it draws changed.
class MixerPanel : public juce::Component
{
public:
    explicit MixerPanel (BrakkonAudioProcessor& processor);
    ~MixerPanel() override;

    // Pushes the records into the controls without notifications.
    void refresh();

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    int getSelectedChannel() const noexcept { return selectedChannel; }

    // Geometry shared by painting, layout and selection.
    int columnWidth() const noexcept;
    juce::Rectangle<int> selectCell (int channel) const noexcept;
    // The level bar of a column (the 16 channels, then the master).
    juce::Rectangle<int> levelStrip (int column) const noexcept;
    // The mute/solo dot of a channel's column, under its number.
    juce::Rectangle<float> stateDot (int channel) const noexcept;

    // One tick of the editor's timer: repaints the level bars whose drawn
    // length or colour moved, when the panel is shown.
    void tick (const bk::PageTick& t);

    static constexpr int numKnobs = 10;
    static const char* const knobCaptions[numKnobs];
    juce::Slider* knob (int index) noexcept;

    // The texts the panel paints: its title, the column labels and the
    // strip's knob captions.
    std::vector<bk::PaintedText> paintedTexts();

private:
    friend struct bk::test::MixerPanelInternals;

    BrakkonAudioProcessor& processor;
    int selectedChannel = 0;
    juce::OwnedArray<juce::Slider> channelFaders;
    juce::Slider masterFader;
    juce::Slider panKnob, lowKnob, midKnob, midHzKnob, highKnob, threshKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob;
    juce::TextButton muteButton { "M" };
    juce::TextButton soloButton { "S" };

    // The selected channel's strip, and each channel's fader.
    bk::FieldAttachments<bk::MixerChannel> stripFields;
    juce::OwnedArray<bk::FieldAttachments<bk::MixerChannel>> faderFields;
    // The master fader, bound to the idea's one field.
    bk::FieldAttachment<bk::IdeaState, float> masterField;

    // Each bar as last drawn (sixteen channels and the master): its lit
    // length in pixels and its colour.
    std::array<juce::uint32, 17> drawnBars {};
    juce::uint32 barLook (int column) const;
    void repaintStateDot (int channel);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerPanel)
};
