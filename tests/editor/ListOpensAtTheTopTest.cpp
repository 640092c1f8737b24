// Where the browser's list opens: a new search (FIND, Return) or category
// shows its first row, the best match, however far the list before it was
// scrolled; the same list made again (a sound added by a bounce or a print)
// keeps the chosen row chosen and in view.
#include "EditorTestSupport.h"

#include "library/AIClient.h"
#include "library/LibraryTestSupport.h"

#include <cstdlib>

namespace
{
using bk::test::pumpUntil;

// Before the processor, and with it the library, is made.
struct CleanLibrary
{
    CleanLibrary()
    {
        bk::test::clearLibraryDocuments();
        unsetenv ("BRAKKON_VEXA_URL"); // FIND answers offline, with the keyword search
    }
};

class ListOpensAtTheTop : private CleanLibrary, public bk::test::EditorFixture
{
protected:
    void SetUp() override
    {
        // Many more matches than the list shows at once, for either word.
        for (int i = 0; i < 60; ++i)
        {
            const auto n = juce::String (i).paddedLeft ('0', 2);
            bk::test::append (proc.sampleLibrary(), bk::test::record ("/sounds/hats/hat_" + n + ".wav", "Hat"));
            bk::test::append (proc.sampleLibrary(),
                              bk::test::record ("/sounds/beats/beats_" + n + "-31 kick loop.wav", "Loop/Sample"));
        }
        bk::test::append (proc.sampleLibrary(), bk::test::record ("/sounds/kicks/kick.wav", "Kick"));
        openEditor();
        settle();
    }

    void TearDown() override
    {
        closeEditor();
        bk::test::drainMessages();
    }

    BrowserPanel& browser() const { return ui().browser; }

    void settle()
    {
        ASSERT_TRUE (pumpUntil ([this] { return ! browser().isBusy() && browser().findButton.isEnabled(); }, 20000));
    }

    void find (const juce::String& words)
    {
        browser().queryBox.setText (words);
        // The button's own handler, run at once: FIND is under way as it
        // returns (its button off until the answer has started the list), so
        // the wait below cannot miss an answer that came back quickly.
        browser().findButton.onClick();
        ASSERT_FALSE (browser().findButton.isEnabled());
        settle();
    }

    // Notches of the mouse wheel over the list, as a user scrolls it (one
    // notch is what JUCE makes of a wheel button's press under X); the list
    // follows its scroll bar at the next turn of the message loop.
    void scrollDown (int notches)
    {
        auto& list = browser().resultList;
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = -50.0f / 256.0f;
        for (int i = 0; i < notches; ++i)
        {
            list.mouseWheelMove (bk::test::mouseAt (list, list.getLocalBounds().getCentre().toFloat()), wheel);
            ASSERT_TRUE (bk::test::drainMessages());
        }
    }

    // The list's rows a user sees, top to bottom (whole or in part).
    juce::Range<int> rowsInView() const
    {
        auto& list = browser().resultList;
        const int top = list.getViewport()->getViewPositionY();
        const int height = list.getViewport()->getViewHeight();
        const int rowHeight = list.getRowHeight();
        return { top / rowHeight, (top + height - 1) / rowHeight + 1 };
    }

    // The sound a row drags onto a pad ("sample|path|name").
    juce::String dragged (int row)
    {
        auto& list = browser().resultList;
        list.selectRow (row, true, true);
        return list.getModel()->getDragSourceDescription (list.getSelectedRows()).toString();
    }

    juce::String bestMatch (const juce::String& words) const
    {
        const auto best = proc.sampleLibrary().search (bk::AIClient::offlineFallback (words).filters, 1);
        return best.empty() ? juce::String() : best[0].path;
    }
};

TEST_F (ListOpensAtTheTop, ANewSearchShowsItsBestMatchFirstHoweverFarTheListWasScrolled)
{
    for (const auto size : { juce::Point<int> (1240, 780), juce::Point<int> (1736, 1092) })
    {
        SCOPED_TRACE (size.x);
        editor->setSize (size.x, size.y);

        find ("hat");
        ASSERT_GT (browser().results.size(), 40u);
        scrollDown (12);
        ASSERT_GT (rowsInView().getStart(), 3) << "the wheel scrolled the list";

        // FIND, Return in the query box, and a category chosen.
        struct Case
        {
            const char* what;
            std::function<void()> list;
            juce::String first;
        };
        const Case cases[] = {
            { "FIND kick", [this] { find ("kick"); }, bestMatch ("kick") },
            { "Return hat",
              [this]
              {
                  browser().queryBox.setText ("hat");
                  browser().runLocalSearch();
                  settle();
              },
              bestMatch ("hat") },
            { "the Hat category",
              [this]
              {
                  browser().categoryBox.setSelectedId (6, juce::sendNotificationSync);
                  settle();
              },
              proc.sampleLibrary().byCategory ("Hat", 1).at (0).path },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            scrollDown (12);
            c.list();
            ASSERT_FALSE (browser().results.empty());
            EXPECT_EQ (browser().results[0].path, c.first) << "the best match is the first row";
            EXPECT_EQ (rowsInView().getStart(), 0) << "and the list shows it";
            EXPECT_EQ (browser().resultList.getViewport()->getVerticalScrollBar().getCurrentRangeStart(), 0.0);
            EXPECT_EQ (dragged (rowsInView().getStart()), "sample|" + c.first + "|" + browser().results[0].name);
        }
        browser().categoryBox.setSelectedId (1, juce::sendNotificationSync);
        settle();
    }
}

TEST_F (ListOpensAtTheTop, TheSameListMadeAgainKeepsTheChosenRowInView)
{
    editor->setSize (1240, 780);
    browser().categoryBox.setSelectedId (6, juce::sendNotificationSync); // Hat
    settle();
    ASSERT_EQ (browser().results.size(), 60u);

    // A row far down, chosen where the list shows it.
    auto& list = browser().resultList;
    list.scrollToEnsureRowIsOnscreen (40);
    list.selectRow (40, true, true);
    const auto chosen = browser().results[40].path;
    ASSERT_TRUE (rowsInView().contains (40));

    // Sounds that list before it (their names sort first), then the list
    // made again: by the window's look at the library (a bounce, a print),
    // and by a refresh of everything shown.
    for (const bool again : { true, false })
    {
        SCOPED_TRACE (again ? "listed again" : "refreshed");
        for (int i = 0; i < 30; ++i)
            bk::test::append (proc.sampleLibrary(),
                              bk::test::record ("/sounds/hats/a" + juce::String (again ? "a" : "b")
                                                    + juce::String (i).paddedLeft ('0', 2) + ".wav",
                                                "Hat"));
        if (again)
            browser().listAgain();
        else
            browser().refreshShown();
        settle();
        const int row = list.getSelectedRow();
        ASSERT_TRUE (juce::isPositiveAndBelow (row, (int) browser().results.size()));
        EXPECT_EQ (browser().results[(size_t) row].path, chosen) << "the chosen sound stays chosen";
        EXPECT_GT (row, 40);
        EXPECT_TRUE (rowsInView().contains (row))
            << "row " << row << " out of view: " << rowsInView().getStart() << ".." << rowsInView().getEnd();
    }
}
} // namespace
