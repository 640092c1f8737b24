// Every word the window shows is drawn, whatever fonts the machine has: run
// with the machine's fonts and once more with one folder of a face JUCE
// itself never takes for a sans-serif one (tests/CMakeLists.txt).
#include "EditorTestSupport.h"
#include "Geometry.h"
#include "support/WholeText.h"

namespace
{
using bk::test::EditorFixture;

class WholeWordsTest : public EditorFixture
{
protected:
    // Every visible label of the page (a slider's or box's own text label
    // too) draws its text whole.
    static void expectLabelsWhole (juce::Component& page, const juce::String& where)
    {
        SCOPED_TRACE (where.toStdString());
        std::vector<juce::Component*> controls;
        bk::test::collectControls (page, controls);
        int labels = 0;
        for (auto* c : controls)
        {
            std::vector<juce::Label*> found;
            if (auto* label = dynamic_cast<juce::Label*> (c))
                found.push_back (label);
            for (auto* child : c->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isVisible())
                    found.push_back (label);
            for (auto* label : found)
            {
                if (label->getText().trim().isEmpty() || label->getWidth() <= 0)
                    continue;
                ++labels;
                EXPECT_TRUE (bk::test::showsWholeText (*label)) << bk::test::describe (*label);
            }
        }
        EXPECT_GT (labels, 0) << "the page shows no label";
    }

    // The whole window with each page in front (the pads page with each of
    // its tabs).
    void expectEveryPage (const juce::String& size)
    {
        auto in = ui();
        in.setPage (0);
        for (int tab = 0; tab < in.tabs.getNumTabs(); ++tab)
        {
            in.tabs.setCurrentTabIndex (tab);
            expectLabelsWhole (*editor, "pads, " + in.tabs.getTabNames()[tab] + " at " + size);
        }
        const char* pages[] { "pads", "synth", "808", "mix", "sample" };
        for (int page = 1; page < 5; ++page)
        {
            in.setPage (page);
            expectLabelsWhole (*editor, juce::String (pages[page]) + " at " + size);
        }
        in.setPage (0);
    }
};

TEST_F (WholeWordsTest, EveryLabelOfEveryPageDrawsEachOfItsLettersInsideItsBox)
{
    // The fonts this run sees: in a run limited to one folder, the window
    // draws with what that folder holds, or nothing could be drawn.
    const auto families = juce::Font::findAllTypefaceNames();
    ASSERT_FALSE (families.isEmpty()) << "JUCE lists no font in JUCE_FONT_PATH \""
                                      << juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {})
                                      << "\": is its package installed (tools/packages.sh)?";
    EXPECT_TRUE (families.contains (bk::bkFontChoice().family)) << bk::bkFontChoice().family;

    openEditor();
    editor->setSize (1240, 780);
    expectEveryPage ("1240x780");
    editor->setSize (1736, 1092);
    expectEveryPage ("1736x1092");
    ASSERT_TRUE (bk::test::writeSnapshot (*editor, "whole-words.png"));
}
} // namespace
