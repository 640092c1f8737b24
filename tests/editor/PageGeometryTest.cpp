// The layout relations of every page at the smallest and the largest window.
#include "pages/PageInternals.h"
#include "pages/SampleInternals.h"
#include "pages/SynthInternals.h"
#include "EditorTestSupport.h"
#include "Geometry.h"

namespace
{
using bk::test::Caption;
using bk::test::captionsOf;
using bk::test::EditorFixture;

class PageGeometryTest : public EditorFixture
{
protected:
    std::vector<Caption> synthCaptions()
    {
        std::vector<Caption> list;
        for (const auto& [knob, text] : bk::test::internals (editor->synthPanel()).knobCaptions())
            list.push_back ({ SynthPanel::captionBox (*knob), text, 11.5f, true, knob });
        bk::test::append (list, captionsOf (editor->synthPanel().paintedTexts (proc.readSynth())));
        return list;
    }

    std::vector<Caption> subCaptions()
    {
        std::vector<Caption> list;
        for (int i = 0; i < SubPanel::numKnobs; ++i)
        {
            const auto& knob = bk::test::internals (editor->subPanel()).knobs[(size_t) i];
            list.push_back ({ SubPanel::captionBox (knob.getBounds()), SubPanel::knobSpecs[(size_t) i].caption, 12.5f, true, &knob });
        }
        bk::test::append (list, captionsOf (editor->subPanel().paintedTexts()));
        return list;
    }

    std::vector<Caption> sampleCaptions()
    {
        std::vector<Caption> list;
        const auto knobs = bk::test::internals (editor->samplePanel()).knobs();
        for (int i = 0; i < SamplePanel::numKnobs; ++i)
            list.push_back ({ SamplePanel::captionBox (knobs[(size_t) i]->getBounds()), SamplePanel::knobCaptions[i], 11.5f, true,
                              knobs[(size_t) i] });
        bk::test::append (list, captionsOf (editor->samplePanel().paintedTexts()));
        return list;
    }

    void checkEveryPage (const juce::String& size)
    {
        auto& e = *editor;
        const auto at = " at " + size;
        bk::test::expectPageRelations (e.browser, captionsOf (e.browser.paintedTexts()), "browser" + at);

        e.setPage (0);
        for (int tab = 0; tab < e.tabs.getNumTabs(); ++tab)
        {
            e.tabs.setCurrentTabIndex (tab);
            auto* content = e.tabs.getTabContentComponent (tab);
            ASSERT_NE (content, nullptr);
            std::vector<Caption> captions;
            if (auto* padEdit = dynamic_cast<PadEditPanel*> (content))
                captions = captionsOf (padEdit->paintedTexts());
            else if (auto* mixer = dynamic_cast<MixerPanel*> (content))
                captions = captionsOf (mixer->paintedTexts());
            else
                ADD_FAILURE() << "no painted texts known for the tab " << e.tabs.getTabNames()[tab];
            bk::test::expectPageRelations (*content, captions, e.tabs.getTabNames()[tab] + at);
        }
        e.setPage (1);
        bk::test::expectPageRelations (e.synthPanel(), synthCaptions(), "synth" + at);
        e.setPage (2);
        bk::test::expectPageRelations (e.subPanel(), subCaptions(), "808" + at);
        e.setPage (3);
        bk::test::expectPageRelations (e.mixPage(), captionsOf (e.mixPage().paintedTexts()), "mix" + at);
        e.setPage (4);
        bk::test::expectPageRelations (e.samplePanel(), sampleCaptions(), "sample" + at);
        e.setPage (0);
    }
};

TEST_F (PageGeometryTest, EveryPageKeepsItsControlsApartInsideAndReadableAtTheSmallestAndLargestSize)
{
    openEditor();
    editor->setSize (1240, 780);
    checkEveryPage ("1240x780");
    editor->setSize (1736, 1092);
    checkEveryPage ("1736x1092");
}

TEST_F (PageGeometryTest, TheWidestPadEditHeaderFitsBeforePlay)
{
    openEditor();
    proc.editPad (15, 15, [] (bk::PadSettings& p) { p.noteOverride = 127; });
    auto& panel = *editor->padEditPanel;
    bk::test::internals (panel).bank = 15;
    bk::test::internals (panel).pad = 15;
    ASSERT_EQ (panel.headerText(), panel.paintedTexts().front().text);
    ASSERT_TRUE (panel.headerText().contains ("PAD 16") && panel.headerText().contains ("BANK 16")
                 && panel.headerText().contains ("NOTE 127"));
    for (const auto& size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        editor->setSize (size.x, size.y);
        editor->setPage (0);
        editor->tabs.setCurrentTabIndex (0);
        bk::test::expectPageRelations (panel, captionsOf (panel.paintedTexts()), "PAD EDIT at " + size.toString());
    }
}
} // namespace
