// The layout relations of every page at the smallest and the largest window.
#include "pages/PageInternals.h"
#include "EditorTestSupport.h"
#include "Geometry.h"

namespace
{
using bk::test::Caption;
using bk::test::EditorFixture;

class PageGeometryTest : public EditorFixture
{
protected:
    std::vector<Caption> synthCaptions()
    {
        std::vector<Caption> list;
        for (const auto& [knob, text] : editor->synthPanel.knobCaptions())
            list.push_back ({ SynthPanel::captionBox (*knob), text, 11.5f, true, knob });
        return list;
    }

    std::vector<Caption> subCaptions()
    {
        std::vector<Caption> list;
        for (int i = 0; i < SubPanel::numKnobs; ++i)
        {
            const auto& knob = bk::test::internals (editor->subPanel).knobs[(size_t) i];
            list.push_back ({ SubPanel::captionBox (knob.getBounds()), SubPanel::knobSpecs[(size_t) i].caption, 12.5f, true, &knob });
        }
        return list;
    }

    std::vector<Caption> sampleCaptions()
    {
        std::vector<Caption> list;
        const auto knobs = editor->samplePanel.knobs();
        for (int i = 0; i < SamplePanel::numKnobs; ++i)
            list.push_back ({ SamplePanel::captionBox (knobs[(size_t) i]->getBounds()), SamplePanel::knobCaptions[i], 11.5f, true,
                              knobs[(size_t) i] });
        return list;
    }

    void checkEveryPage (const juce::String& size)
    {
        auto& e = *editor;
        const auto at = " at " + size;
        bk::test::expectPageRelations (e.browser, {}, "browser" + at);

        e.setPage (0);
        for (int tab = 0; tab < e.tabs.getNumTabs(); ++tab)
        {
            e.tabs.setCurrentTabIndex (tab);
            if (auto* content = e.tabs.getTabContentComponent (tab))
                bk::test::expectPageRelations (*content, {}, e.tabs.getTabNames()[tab] + at);
        }
        e.setPage (1);
        bk::test::expectPageRelations (e.synthPanel, synthCaptions(), "synth" + at);
        e.setPage (2);
        bk::test::expectPageRelations (e.subPanel, subCaptions(), "808" + at);
        e.setPage (3);
        bk::test::expectPageRelations (e.mixPage, {}, "mix" + at);
        e.setPage (4);
        bk::test::expectPageRelations (e.samplePanel, sampleCaptions(), "sample" + at);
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
} // namespace
