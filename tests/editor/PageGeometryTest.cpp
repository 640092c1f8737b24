// The layout relations of every page at the smallest and the largest window.
#include "pages/PageInternals.h"
#include "pages/SampleInternals.h"
#include "pages/SynthInternals.h"
#include "EditorTestSupport.h"
#include "Geometry.h"

#include <algorithm>
#include <cmath>

namespace
{
using bk::test::Caption;
using bk::test::captionsOf;
using bk::test::EditorFixture;

// Fixture that gathers every caption each page draws and hands it, with the page's component, to
// expectPageRelations.
class PageGeometryTest : public EditorFixture
{
protected:
    // Each knob's caption box comes from SynthPanel::captionBox on that knob and is tied to the
    // knob. The texts the panel paints itself follow, read for the patch the processor currently
    // holds.
    std::vector<Caption> synthCaptions()
    {
        std::vector<Caption> list;
        for (const auto& [knob, text] : bk::test::internals (ui().synthPanel()).knobCaptions())
            list.push_back ({ SynthPanel::captionBox (*knob), text, 11.5f, true, knob });
        bk::test::append (list, captionsOf (ui().synthPanel().paintedTexts (proc.readSynth())));
        return list;
    }

    // Index i pairs knobs[i] with knobSpecs[i].caption, so both arrays must hold at least numKnobs
    // entries in the same order.
    std::vector<Caption> subCaptions()
    {
        std::vector<Caption> list;
        for (int i = 0; i < SubPanel::numKnobs; ++i)
        {
            const auto& knob = bk::test::internals (ui().subPanel()).knobs[(size_t) i];
            list.push_back ({ SubPanel::captionBox (knob.getBounds()), SubPanel::knobSpecs[(size_t) i].caption, 12.5f, true, &knob });
        }
        bk::test::append (list, captionsOf (ui().subPanel().paintedTexts()));
        return list;
    }

    // knobs() is indexed in step with knobCaptions, the same pairing by position as on the 808
    // page.
    std::vector<Caption> sampleCaptions()
    {
        std::vector<Caption> list;
        const auto knobs = bk::test::internals (ui().samplePanel()).knobs();
        for (int i = 0; i < SamplePanel::numKnobs; ++i)
            list.push_back ({ SamplePanel::captionBox (knobs[(size_t) i]->getBounds()), SamplePanel::knobCaptions[i], 11.5f, true,
                              knobs[(size_t) i] });
        bk::test::append (list, captionsOf (ui().samplePanel().paintedTexts()));
        return list;
    }

    // Checks the browser first, then every tab of page 0, then pages 1 to 4. It ends back on page
    // 0, so a later call starts from the same page. size only labels the failure messages.
    void checkEveryPage (const juce::String& size)
    {
        auto& e = *editor;
        auto in = bk::test::internals (e);
        const auto at = " at " + size;
        bk::test::expectPageRelations (in.browser, captionsOf (in.browser.paintedTexts()), "browser" + at);

        in.setPage (0);
        for (int tab = 0; tab < in.tabs.getNumTabs(); ++tab)
        {
            // The tab is made current before its content is fetched and checked, so the component
            // measured is the one on show.
            in.tabs.setCurrentTabIndex (tab);
            auto* content = in.tabs.getTabContentComponent (tab);
            ASSERT_NE (content, nullptr);
            std::vector<Caption> captions;
            // Only PAD EDIT and the mixer have known painted texts. Any other tab content records
            // a failure and is still checked, with no captions.
            if (auto* padEdit = dynamic_cast<PadEditPanel*> (content))
                captions = captionsOf (padEdit->paintedTexts());
            else if (auto* mixer = dynamic_cast<MixerPanel*> (content))
                captions = captionsOf (mixer->paintedTexts());
            else
                ADD_FAILURE() << "no painted texts known for the tab " << in.tabs.getTabNames()[tab];
            bk::test::expectPageRelations (*content, captions, in.tabs.getTabNames()[tab] + at);
        }
        in.setPage (1);
        bk::test::expectPageRelations (in.synthPanel(), synthCaptions(), "synth" + at);
        in.setPage (2);
        bk::test::expectPageRelations (in.subPanel(), subCaptions(), "808" + at);
        in.setPage (3);
        bk::test::expectPageRelations (in.mixPage(), captionsOf (in.mixPage().paintedTexts()), "mix" + at);
        in.setPage (4);
        bk::test::expectPageRelations (in.samplePanel(), sampleCaptions(), "sample" + at);
        in.setPage (0);
    }
};

TEST_F (PageGeometryTest, EveryPageKeepsItsControlsApartInsideAndReadableAtTheSmallestAndLargestSize)
{
    // The same editor is checked at 1240x780 and then at 1736x1092, resized between the two
    // passes.
    openEditor();
    editor->setSize (1240, 780);
    checkEveryPage ("1240x780");
    editor->setSize (1736, 1092);
    checkEveryPage ("1736x1092");
}

// A name longer than its box reads from its start in every name box (synth,
// 808, sample editor), at both window sizes: shown from the record, after a
// rename by a save, and once the box is left after typing at its end.
TEST_F (PageGeometryTest, LongNamesShowTheirStartInEveryNameBox)
{
    const juce::String longName ("POP 01 - Sparkle Keys Prime"), longer ("LOFI 12 - Dusty Tape Warble Keys Deluxe");
    // The first character the box shows at its left edge.
    const auto firstShown = [] (const juce::TextEditor& box)
    {
        // Hit-tests one pixel inside the indent and the left border, at half the box's height. A
        // result of 0 means the text's first character sits at the left edge.
        return box.getTextIndexAt (box.getLeftIndent() + box.getBorder().getLeft() + 1, box.getHeight() / 2);
    };
    openEditor();
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        editor->setSize (size.x, size.y);
        auto in = bk::test::internals (*editor);
        // Binds a page number and its name box to a setter that writes the name into the
        // processor's patch and a refresh that pulls it back into the box.
        struct Box
        {
            const char* page;
            int number;
            juce::TextEditor& box;
            std::function<void (const juce::String&)> store;
            std::function<void()> refresh;
        };
        const std::vector<Box> boxes {
            { "synth", 1, bk::test::internals (in.synthPanel()).nameBox,
              [&] (const juce::String& n) { proc.editSynth ([&] (bk::SynthPatchState& p) { p.name = n; }, false); },
              [&] { in.synthPanel().refresh(); } },
            { "808", 2, bk::test::internals (in.subPanel()).nameBox,
              [&] (const juce::String& n) { proc.editSub ([&] (bk::SubPatchState& p) { p.name = n; }); },
              [&] { in.subPanel().refresh(); } },
            { "sample editor", 4, bk::test::internals (in.samplePanel()).nameBox,
              [&] (const juce::String& n) { proc.editSampleEditor ([&] (bk::SampleEditState& p) { p.name = n; }); },
              [&] { in.samplePanel().refresh(); } },
        };
        for (const auto& b : boxes)
        {
            SCOPED_TRACE (juce::String (b.page) + " at " + size.toString());
            in.setPage (b.number);
            for (const auto& name : { longName, longer })
            {
                // The name goes in through the model, not the box, so the check covers what the
                // box shows from the record.
                b.store (name);
                b.refresh();
                ASSERT_EQ (b.box.getText(), name);
                // This guards the premise: a name that fit would trivially show from index 0.
                ASSERT_GT (b.box.getFont().getStringWidthFloat (name), (float) b.box.getWidth()) << "the name does not fit";
                EXPECT_EQ (firstShown (b.box), 0) << name;
            }

            // Typed to its end, then left: its start again.
            b.box.setCaretPosition (b.box.getTotalNumChars());
            // Putting the caret at the end scrolls the text, so a later character is at the left
            // edge. This proves the check after focus loss is not vacuous.
            ASSERT_GT (firstShown (b.box), 0) << "the end in view while typing";
            // onFocusLost is called directly rather than through a real focus change, so it must
            // be set.
            ASSERT_TRUE (b.box.onFocusLost != nullptr);
            b.box.onFocusLost();
            EXPECT_EQ (firstShown (b.box), 0);
            EXPECT_EQ (b.box.getText(), longer);
        }

        // A save under a long name renames the patch and shows it from its start.
        auto& synthBox = bk::test::internals (in.synthPanel()).nameBox;
        // The caret is sent to the end first, so a shown start after the rename comes from the
        // rename itself.
        synthBox.setCaretPosition (synthBox.getTotalNumChars());
        bk::test::internals (in.synthPanel()).patchFiles.renameAndGetTree (longName + " Two");
        EXPECT_EQ (synthBox.getText(), longName + " Two");
        EXPECT_EQ (firstShown (synthBox), 0);
        auto& subBox = bk::test::internals (in.subPanel()).nameBox;
        subBox.setCaretPosition (subBox.getTotalNumChars());
        bk::test::internals (in.subPanel()).patchFiles.renameAndGetTree (longName + " Sub");
        EXPECT_EQ (subBox.getText(), longName + " Sub");
        EXPECT_EQ (firstShown (subBox), 0);
    }
}

TEST_F (PageGeometryTest, TheWidestPadEditHeaderFitsBeforePlay)
{
    openEditor();
    proc.editPad (15, 15, [] (bk::PadSettings& p) { p.noteOverride = 127; });
    auto& panel = *ui().padEditPanel;
    // The panel's bank and pad are set directly, so its header describes the pad just edited.
    bk::test::internals (panel).bank = 15;
    bk::test::internals (panel).pad = 15;
    // The header must be the first painted text, so expectPageRelations checks it with the rest.
    ASSERT_EQ (panel.headerText(), panel.paintedTexts().front().text);
    ASSERT_TRUE (panel.headerText().contains ("PAD 16") && panel.headerText().contains ("BANK 16")
                 && panel.headerText().contains ("NOTE 127"));
    for (const auto& size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        editor->setSize (size.x, size.y);
        // Page 0 with tab 0 current puts the panel on show before it is measured.
        ui().setPage (0);
        ui().tabs.setCurrentTabIndex (0);
        bk::test::expectPageRelations (panel, captionsOf (panel.paintedTexts()), "PAD EDIT at " + size.toString());
    }
}

// The master card's LIMIT is written under the lamp's ring: the ring (the
// lamp grown by 2, stroked 1 px wide) inks no row of the caption's box.
TEST_F (PageGeometryTest, TheLimitCaptionLiesBelowTheLampsRing)
{
    openEditor();
    for (const auto& size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        editor->setSize (size.x, size.y);
        ui().setPage (3);
        auto& mix = ui().mixPage();
        // Growing the lamp by 2.5 reaches the outer edge of a 1 px stroke on a lamp grown by 2.
        // For example, a lamp ending at y = 100 gives a ring bottom of 102.5, and the caption must
        // begin at y ≥ 103.
        const auto ring = mix.limitLampBounds().expanded (2.5f);
        const auto texts = mix.paintedTexts();
        const auto limit = std::find_if (texts.begin(), texts.end(), [] (const bk::PaintedText& t) { return t.text == "LIMIT"; });
        ASSERT_NE (limit, texts.end());
        EXPECT_GE (limit->box.getY(), (int) std::ceil (ring.getBottom())) << size.toString() << ": ring to " << ring.getBottom()
                                                                         << ", caption from " << limit->box.getY();
        // Centred under the lamp, and inside the master card.
        EXPECT_NEAR (limit->box.toFloat().getCentreX(), mix.limitLampBounds().getCentreX(), 1.0f);
        EXPECT_TRUE (mix.cardBounds (4).contains (limit->box)) << size.toString();
        // Writes a picture of the window and expects the write to succeed.
        EXPECT_TRUE (bk::test::writeSnapshot (*editor, "mix-limit-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png"));
    }
}

// The waveform's info line lies below the markers' number tags, wherever
// the markers are: no tag is under its plate.
TEST_F (PageGeometryTest, TheWaveformsInfoLineCoversNoMarkersNumber)
{
    openEditor();
    // Two channels of 4 s at 44.1 kHz hold 176400 samples. i % 22050 restarts the decay every half
    // second, giving eight decaying bursts of one sine.
    juce::AudioBuffer<float> audio (2, 4 * 44100);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.6f * std::sin (0.05f * (float) i) * std::exp (-(float) (i % 22050) / 6000.0f));
    proc.setEditorAudio (std::move (audio), 44100.0, "A sound with a rather long name", {}, false);
    for (const auto& size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        editor->setSize (size.x, size.y);
        ui().setPage (4);
        auto& view = bk::test::internals (ui().samplePanel()).waveform;
        // Each count re-slices the same 176400 samples evenly, so the markers move closer together
        // as the count grows.
        for (const int slices : { 25, 32, 128 })
        {
            const auto chops = bk::wave::evenSlices (4 * 44100, slices);
            // The chops and the bpm are written in one edit, and refresh pulls them into the
            // waveform before the plate is measured.
            proc.editSampleEditor ([&chops] (bk::SampleEditState& s) {
                s.chops = chops;
                s.bpm = 92.5f;
            });
            ui().samplePanel().refresh();
            // The plate is computed from the view's current info text and width, so it changes
            // with the bpm, the name and the window size.
            const auto plate = WaveformView::infoPlate (view.infoText(), (float) view.getWidth());
            ASSERT_FALSE (plate.isEmpty());
            EXPECT_GE (plate.getY(), 0.0f);
            for (int i = 0; i < chops.size(); ++i)
            {
                // Each chop's sample position is turned into the view's x, and the tag drawn there
                // must stay clear of the plate.
                const auto tag = WaveformView::markerTag (view.xForSample (chops[i]));
                EXPECT_FALSE (tag.intersects (plate)) << "marker " << i + 2 << " of " << slices << " slices at " << size.toString();
            }
            // Only the 25-slice layout is written out as a picture, once per window size.
            if (slices == 25)
            {
                EXPECT_TRUE (bk::test::writeSnapshot (*editor, "sample-markers-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png"));
            }
        }
    }
}
} // namespace
