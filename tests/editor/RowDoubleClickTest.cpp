// A double-click on a browser row while a pad is chosen: on the row's star
// it is two clicks on the star, which toggle it twice and leave the pad's
// sound alone; anywhere else on the row it puts the row's sound on the pad.
// The clicks go through the list's own row, as JUCE sends a double-click:
// two presses and releases, then the double-click itself.
#include "EditorTestSupport.h"

#include "library/LibraryTestSupport.h"

namespace
{
using bk::test::live;
using bk::test::pumpUntil;

struct CleanLibrary
{
    CleanLibrary() { bk::test::clearLibraryDocuments(); }
};

class RowDoubleClick : private CleanLibrary, public bk::test::EditorFixture
{
protected:
    void SetUp() override
    {
        dir = bk::test::scratchDir ("bk-row-double-click");
        kick = bk::test::writeClick (dir.getChildFile ("kick.wav"), 2205);
        clap = bk::test::writeClick (dir.getChildFile ("clap.wav"), 4410);
        bk::test::append (proc.sampleLibrary(), bk::test::record (clap.getFullPathName(), "Clap"));
        openEditor();
        waitForPadLoad();
        ASSERT_TRUE (pumpUntil ([this] { return ! browser().isBusy() && browser().results.size() == 1; }, 20000));
    }

    void TearDown() override
    {
        closeEditor();
        bk::test::drainMessages();
        dir.deleteRecursively();
    }

    BrowserPanel& browser() const { return ui().browser; }

    // A double-click at x on row 0, in the row's coordinates, as JUCE
    // delivers one to the row: press, release, press (a second click),
    // release, then the double-click.
    void doubleClickRow (float x)
    {
        // The list's own component of the row (its content holds one per
        // row on view).
        auto& list = browser().resultList;
        juce::Component* row = nullptr;
        for (auto* c : list.getViewport()->getViewedComponent()->getChildren())
            if (list.getRowNumberOfComponent (c) == 0)
                row = c;
        ASSERT_NE (row, nullptr);
        const juce::Point<float> at (x, (float) row->getHeight() / 2.0f);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto down = juce::ModifierKeys::leftButtonModifier;
        for (int clicks = 1; clicks <= 2; ++clicks)
        {
            const auto now = juce::Time::getCurrentTime();
            row->mouseDown (juce::MouseEvent (source, at, down, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row, now, at, now,
                                              clicks, false));
            row->mouseUp (juce::MouseEvent (source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row, now, at, now,
                                            clicks, false));
        }
        const auto now = juce::Time::getCurrentTime();
        row->mouseDoubleClick (
            juce::MouseEvent (source, at, down, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row, now, at, now, 2, false));
    }

    const auto& padLayer() { return live (proc).idea.crate.banks[0].pads[6].layers[0]; }

    juce::File dir, kick, clap;
};

TEST_F (RowDoubleClick, OnTheStarItTogglesTwiceAndKeepsThePadsSoundElsewhereItAssigns)
{
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.x);
        editor->setSize (size.x, size.y);
        proc.showBank (0);
        proc.assignSample (0, 6, 0, kick.getFullPathName(), "Kick");
        ui().selectedPad = 6;
        const bool starred = browser().results[0].fav;
        const auto status = ui().getStatus();

        const int rowWidth = browser().resultList.getVisibleRowWidth();
        // The star's middle, and the corner's edge nearest the name.
        for (const float x : { (float) rowWidth - BrowserPanel::starCornerWidth / 2.0f,
                               (float) (rowWidth - BrowserPanel::starCornerWidth) + 1.0f })
        {
            SCOPED_TRACE (x);
            doubleClickRow (x);
            EXPECT_EQ (padLayer().path, kick.getFullPathName()) << "the pad keeps its sound";
            EXPECT_EQ (padLayer().name, juce::String ("Kick"));
            EXPECT_EQ (browser().results[0].fav, starred) << "the star toggled twice";
            EXPECT_EQ (ui().getStatus(), status);
        }

        // On the row's name: the row's sound goes onto the chosen pad.
        doubleClickRow (40.0f);
        EXPECT_EQ (padLayer().path, clap.getFullPathName());
        EXPECT_EQ (padLayer().name, browser().results[0].name);
        EXPECT_EQ (ui().selectedPad, 6);
        EXPECT_EQ (ui().getStatus(), browser().results[0].name + "  ->  PAD 7");
        EXPECT_EQ (browser().results[0].fav, starred);
    }
}
} // namespace
