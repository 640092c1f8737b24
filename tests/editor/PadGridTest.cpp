/*
 * Drives the pad grid and bank strip of an open editor through direct mouse, drag and file-drop
 * calls and checks what reaches the processor's pad-event ring, the pads of the crate, the
 * selection and the status line. Each fixture opens the editor and waits for pads to load before
 * sizing its widget, so every geometry check runs against a known size. Events are read with
 * ringSince from the write index taken before the gesture, so only that gesture's events are
 * counted. The later tests compare pixels painted from kept or worker-drawn pad layers with pads
 * painted in place, reaching the grid's private state through PadGridInternals.
 */
#include "EditorTestSupport.h"
#include "pages/PageInternals.h"

#include "PadGridInternals.h"
#include "widgets/SampleDrop.h"

using bk::test::live;

namespace
{
using bk::test::EditorFixture;
using bk::test::mouseAt;
using bk::test::pumpUntil;

// Sets up the 400 x 300 grid, whose centred square is 300 wide with four cells of 75 per side.
class PadGridTest : public EditorFixture
{
protected:
    // The editor must be open and its pads loaded before the grid is sized; the size then fixes
    // the cell geometry that every test below depends on.
    void SetUp() override
    {
        openEditor();
        waitForPadLoad();
        // The worked example's grid: 400 x 300, s 300, x0 50, k 75.
        ui().padGrid.setSize (400, 300);
    }

    // Maps fractions u and v of a pad's cell, measured from its top-left corner, to grid
    // coordinates; for example, v = 0.5 in pad 6 is the cell's vertical middle.
    juce::Point<float> inCell (int pad, float u, float v) const
    {
        const auto c = ui().padGrid.cellOf (pad);
        return { c.getX() + u * c.getWidth(), c.getY() + v * c.getHeight() };
    }

    PadGridComponent& grid() { return ui().padGrid; }
};

TEST_F (PadGridTest, HitTestUsesWholeCellsOfTheCentredSquare)
{
    // The square starts at x0 = 50, so x = 49 is outside every cell.
    EXPECT_EQ (grid().padAt ({ 49.0f, 150.0f }), -1);
    // Pads count from the bottom-left: y = 299 lies in the bottom row (225 to 300) and x = 50 in
    // column 0, which gives pad 0.
    EXPECT_EQ (grid().padAt ({ 50.0f, 299.0f }), 0);
    EXPECT_EQ (grid().padAt ({ 349.0f, 0.0f }), 15);
    // x = 350 is the square's right edge, 50 + 300, and is already outside, so cells are
    // half-open.
    EXPECT_EQ (grid().padAt ({ 350.0f, 0.0f }), -1);
    EXPECT_EQ (grid().padAt ({ 50.0f, 300.0f }), -1);
    EXPECT_EQ (grid().padAt ({ 125.0f, 225.0f }), 1) << "a cell's left and top edges belong to it";
    // Just below (125, 225) the point falls in column 0 of the second row from the bottom, which
    // is pad 4.
    EXPECT_EQ (grid().padAt ({ 124.99f, 224.99f }), 4);
    EXPECT_EQ (grid().cellOf (12), juce::Rectangle<float> (50.0f, 0.0f, 75.0f, 75.0f));
    const auto square = grid().padSquare (0);
    // padSquare insets each cell by 5.5% of its side on each edge: 50 + 4.125 on the left, and a
    // width of 75 x 0.89 = 66.75.
    EXPECT_NEAR (square.getX(), 50.0f + 0.055f * 75.0f, 1e-4f);
    EXPECT_NEAR (square.getWidth(), 75.0f * (1.0f - 0.11f), 1e-4f);

    // A tall grid centres the square vertically.
    grid().setSize (200, 400);
    // At 200 x 400 the square is 200 with 50-pixel cells, placed from y = 100, so y = 99 is above
    // it and y = 100 is in the top row, where pad 12 sits.
    EXPECT_EQ (grid().padAt ({ 10.0f, 99.0f }), -1);
    EXPECT_EQ (grid().padAt ({ 10.0f, 100.0f }), 12);
}

TEST_F (PadGridTest, ClicksQueueNotesWithVelocityByHeightAndSelectThePad)
{
    proc.showBank (3);
    struct Case
    {
        float v;
        float velocity;
    };
    // Velocity falls linearly with the click's height in the cell: the top (v = 0) gives 1.0, the
    // middle 0.8, and the bottom 0.6.
    const Case cases[] { { 0.0f, 1.0f }, { 0.5f, 0.8f }, { 0.9999f, 0.6f } };
    for (const auto& c : cases)
    {
        // The write index before the click marks where this case's events start in the ring.
        const int from = bk::test::internals (proc).padEventWrite.load();
        grid().mouseDown (mouseAt (grid(), inCell (6, 0.5f, c.v)));
        grid().mouseUp (mouseAt (grid(), inCell (6, 0.5f, c.v)));
        const auto events = ringSince (from);
        // One click yields exactly a note-on on press and a note-off with zero velocity on
        // release.
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].bank, 3);
        EXPECT_EQ (events[0].pad, 6);
        EXPECT_TRUE (events[0].noteOn);
        EXPECT_NEAR (events[0].velocity, c.velocity, 1e-3f);
        EXPECT_FALSE (events[1].noteOn);
        EXPECT_EQ (events[1].pad, 6);
        EXPECT_FLOAT_EQ (events[1].velocity, 0.0f);
    }
    EXPECT_EQ (ui().selectedPad, 6);
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).bank, 3);
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).pad, 6);
    // A click leaves the pad's flash at full, and the release clears the held pad back to -1.
    EXPECT_FLOAT_EQ (grid().flash[6], 1.0f);
    EXPECT_EQ (bk::test::internals (grid()).heldPad, -1);

    // Clicks outside every cell do nothing.
    const int from = bk::test::internals (proc).padEventWrite.load();
    grid().mouseDown (mouseAt (grid(), { 10.0f, 10.0f }));
    grid().mouseUp (mouseAt (grid(), { 10.0f, 10.0f }));
    EXPECT_TRUE (ringSince (from).empty());
    EXPECT_EQ (ui().selectedPad, 6);

    // Heights outside the cell are clamped: above the top gives 1.0, and far below gives the floor
    // of 0.25.
    EXPECT_FLOAT_EQ (PadGridComponent::velocityFor (-1.0f), 1.0f);
    EXPECT_FLOAT_EQ (PadGridComponent::velocityFor (3.0f), 0.25f);
}

TEST_F (PadGridTest, ReleaseGoesToThePressedBankAndPadWhereverTheMouseIs)
{
    proc.showBank (2);
    const int from = bk::test::internals (proc).padEventWrite.load();
    grid().mouseDown (mouseAt (grid(), inCell (9, 0.5f, 0.5f)));
    // The bank shown changes between press and release, and the release is made over another pad.
    proc.showBank (11); // a program change while the button is held
    grid().mouseUp (mouseAt (grid(), inCell (0, 0.5f, 0.5f)));
    const auto events = ringSince (from);
    ASSERT_EQ (events.size(), 2u);
    // The note-off still names the bank and pad taken at press time, so a held note can always be
    // released.
    EXPECT_EQ (events[1].bank, 2);
    EXPECT_EQ (events[1].pad, 9);
    EXPECT_FALSE (events[1].noteOn);
}

TEST_F (PadGridTest, PopupClickOpensTheMenuAndPlaysNothing)
{
    std::vector<int> menus;
    ui().padMenuHandler = [&menus] (int pad) { menus.push_back (pad); };
    const int from = bk::test::internals (proc).padEventWrite.load();
    // Both a right click and a ctrl-left click count as a popup click.
    for (auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                       juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
    {
        grid().mouseDown (mouseAt (grid(), inCell (13, 0.3f, 0.3f), mods));
        grid().mouseUp (mouseAt (grid(), inCell (13, 0.3f, 0.3f), mods));
    }
    // Each popup click calls the menu handler once with the pad under the pointer.
    EXPECT_EQ (menus, (std::vector<int> { 13, 13 }));
    EXPECT_TRUE (ringSince (from).empty()) << "no note, and the release sends nothing";
    // No note is sent and the pad does not flash, but the click still selects the pad and points
    // the edit panel at it.
    EXPECT_FLOAT_EQ (grid().flash[13], 0.0f);
    EXPECT_EQ (ui().selectedPad, 13);
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).pad, 13);
}

TEST_F (PadGridTest, AFullRingDropsTheNoteButStillFlashes)
{
    // Nobody drains the ring here: fill it to one short of full.
    while (proc.pushPadEvent ({ 0, 0, 1.0f, true }))
    {
    }
    // With the ring full, the press must not advance the write index; the note is dropped.
    const int write = bk::test::internals (proc).padEventWrite.load();
    grid().mouseDown (mouseAt (grid(), inCell (4, 0.5f, 0.5f)));
    EXPECT_EQ (bk::test::internals (proc).padEventWrite.load(), write);
    // The flash is set even though the note was dropped, and the release still clears the held
    // pad.
    EXPECT_FLOAT_EQ (grid().flash[4], 1.0f);
    grid().mouseUp (mouseAt (grid(), inCell (4, 0.5f, 0.5f)));
    EXPECT_EQ (bk::test::internals (grid()).heldPad, -1);
}

TEST_F (PadGridTest, BrowserDropsAssignTheSoundUnderThePointer)
{
    using Details = juce::DragAndDropTarget::SourceDetails;
    const auto at = inCell (2, 0.5f, 0.5f).toInt();
    // Only payloads starting with the exact lower-case "sample" tag are accepted; a capitalised
    // tag or a "file" payload is refused.
    EXPECT_TRUE (grid().isInterestedInDragSource (Details ("sample|/a.wav|A", nullptr, at)));
    EXPECT_FALSE (grid().isInterestedInDragSource (Details ("Sample|/a.wav|A", nullptr, at)));
    EXPECT_FALSE (grid().isInterestedInDragSource (Details ("file|/a.wav", nullptr, at)));

    grid().itemDragMove (Details ("sample|/a.wav|A", nullptr, at));
    // Hovering a cell records it as the drag-over pad for highlighting, and any drop or exit
    // resets it to -1.
    EXPECT_EQ (bk::test::internals (grid()).dragOverPad, 2);

    // Only a path, no name: ignored.
    grid().itemDropped (Details ("sample|/x/only.wav", nullptr, at));
    EXPECT_EQ (bk::test::internals (grid()).dragOverPad, -1);
    EXPECT_TRUE (live (proc).idea.crate.banks[0].pads[2].layers[0].path.isEmpty());

    // A path that itself holds "|" arrives whole.
    const auto dir = bk::test::scratchDir ("bk-row-drop");
    // A directory name holding "|" checks that the payload is split at its last "|", leaving the
    // path whole.
    const auto kit = dir.getChildFile ("kit|v2");
    ASSERT_TRUE (kit.createDirectory());
    const auto snare = bk::test::writeClick (kit.getChildFile ("snare.wav"), 2205);
    proc.showBank (1);
    grid().itemDropped (Details ("sample|" + snare.getFullPathName() + "|Fat Snare", nullptr, at));
    const auto& layer = live (proc).idea.crate.banks[1].pads[2].layers[0];
    EXPECT_EQ (layer.path, snare.getFullPathName());
    EXPECT_EQ (layer.name, "Fat Snare");
    EXPECT_EQ (ui().selectedPad, 2);
    // The status names the pad one-based: pad index 2 is shown as PAD 3.
    EXPECT_EQ (ui().getStatus(), "Fat Snare  ->  PAD 3");

    // Outside every cell: nothing.
    grid().itemDropped (Details ("sample|/y.wav|Y", nullptr, { 5, 5 }));
    EXPECT_EQ (ui().getStatus(), "Fat Snare  ->  PAD 3");

    // A row whose file is gone: the pad keeps the path (a relinked folder
    // brings it back) and the line says why it stays silent.
    grid().itemDropped (Details ("sample|" + kit.getChildFile ("gone.wav").getFullPathName() + "|Gone", nullptr, at));
    // A missing file still replaces the layer's name, and the status gives the reason with the
    // one-based pad number.
    EXPECT_EQ (layer.name, "Gone");
    EXPECT_EQ (ui().getStatus(), "Couldn't read gone.wav: the file is not there (moved or deleted?) - PAD 3 stays silent");
    dir.deleteRecursively();

    grid().itemDragMove (Details ("sample|/a.wav|A", nullptr, at));
    grid().itemDragExit (Details ("sample|/a.wav|A", nullptr, at));
    EXPECT_EQ (bk::test::internals (grid()).dragOverPad, -1);

    bk::SampleDrag drag;
    // The trailing "|" leaves an empty name, while the earlier "|" stays in the path.
    EXPECT_TRUE (bk::parseSampleDrag ("sample|/p|q|", drag));
    EXPECT_EQ (drag.path, "/p|q");
    EXPECT_TRUE (drag.name.isEmpty());
    EXPECT_FALSE (bk::parseSampleDrag ("sample||Name", drag)) << "an empty path is no sound";
}

TEST_F (PadGridTest, FileDropsFillPadsUpwardsFromThePadHit)
{
    // A drag is wanted when any file has a playable ending, compared regardless of case; a name
    // like "wav" with no dot does not count, and an empty list is refused.
    EXPECT_TRUE (grid().isInterestedInFileDrag ({ "/a/readme.txt", "/a/B.AIFF" }));
    EXPECT_TRUE (grid().isInterestedInFileDrag ({ "/a/x.Ogg" }));
    EXPECT_FALSE (grid().isInterestedInFileDrag ({ "/a/readme.txt", "/a/wav" }));
    EXPECT_FALSE (grid().isInterestedInFileDrag ({}));

    // Only files with a playable ending that decode are assigned, to
    // consecutive pads of the bank shown at the drop, off the message thread.
    const auto dir = bk::test::scratchDir ("bk-drop");
    const auto one = bk::test::writeClick (dir.getChildFile ("one.wav"), 2205);
    const auto two = bk::test::writeClick (dir.getChildFile ("two.wav"), 2205);
    const auto four = bk::test::writeClick (dir.getChildFile ("four.wav"), 2205);
    const auto broken = dir.getChildFile ("broken.wav");
    broken.replaceWithText ("not audio");
    const auto notes = dir.getChildFile ("three.txt");
    notes.replaceWithText ("text");

    proc.showBank (2);
    // Pad 13 sits at the start of the top row, so three playable files fill pads 13, 14 and 15.
    const auto at = inCell (13, 0.5f, 0.5f).toInt();
    int finished = ui().fileDropsFinished;
    grid().filesDropped ({ one.getFullPathName(), broken.getFullPathName(), notes.getFullPathName(),
                           two.getFullPathName(), four.getFullPathName() },
                         at.x, at.y);
    // The shown bank changes before the background job ends; the job must still write into bank 2,
    // which was captured at the drop.
    proc.showBank (0);
    ASSERT_TRUE (pumpUntil ([&] { return ui().fileDropsFinished > finished; }));
    const auto bank = proc.readBank (2);
    EXPECT_EQ (bank.pads[13].layers[0].path, one.getFullPathName());
    EXPECT_EQ (bank.pads[13].layers[0].name, "one");
    // broken.wav fails to decode and three.txt has no playable ending, so neither uses a pad:
    // two.wav moves up to pad 14.
    EXPECT_EQ (bank.pads[14].layers[0].path, two.getFullPathName()) << "the unreadable file takes no pad";
    EXPECT_EQ (bank.pads[15].layers[0].path, four.getFullPathName());
    EXPECT_TRUE (bank.pads[12].layers[0].path.isEmpty());
    EXPECT_TRUE (proc.readBank (0).pads[13].layers[0].path.isEmpty()) << "the bank of the drop, not the one shown later";
    // The status names the last sound assigned and counts only the file that had a playable ending
    // but would not decode.
    EXPECT_EQ (ui().getStatus(), "four  ->  PAD 16 - couldn't read 1 file");
    EXPECT_EQ (ui().selectedPad, 15);

    // Nothing that decodes: nothing changes, and the status says why.
    finished = ui().fileDropsFinished;
    // A drop with no file that decodes leaves pad 0 empty and reports the single failure.
    grid().filesDropped ({ broken.getFullPathName() }, inCell (0, 0.5f, 0.5f).toInt().x, inCell (0, 0.5f, 0.5f).toInt().y);
    ASSERT_TRUE (pumpUntil ([&] { return ui().fileDropsFinished > finished; }));
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty());
    EXPECT_EQ (ui().getStatus(), "Couldn't read broken.wav: it is not an audio file");

    grid().filesDropped ({ one.getFullPathName() }, 1, 1);
    bk::test::drainMessages();
    EXPECT_TRUE (proc.readPad (0, 0).layers[0].path.isEmpty()) << "outside every pad";
    // The job is waited for before the folder is deleted, so no worker is still reading it.
    proc.backgroundJobs().waitForAll();
    dir.deleteRecursively();
}

TEST_F (PadGridTest, RoleNamesAndHues)
{
    // Sixteen fixed role labels, one per pad index; any index past 15 gives an empty name.
    const char* roles[] { "KICK", "RIM",     "SNARE", "CLAP", "SNARE 2", "TOM LO", "HAT",    "TOM",
                          "HAT PDL", "TOM", "OPEN HAT", "TOM", "TOM HI", "CRASH", "TOM HI", "RIDE" };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (bk::padRoleName (i), roles[i]);
    EXPECT_TRUE (bk::padRoleName (16).isEmpty());
    // Hues step by 0.61803 and wrap at 1: 0.02, then 0.63803, then 1.25606 wrapped to 0.25606.
    EXPECT_NEAR (bk::indexHue (0), 0.02f, 1e-6f);
    EXPECT_NEAR (bk::indexHue (1), 0.63803f, 1e-5f);
    EXPECT_NEAR (bk::indexHue (2), 0.25606f, 1e-5f);
}

//==============================================================================
TEST_F (PadGridTest, KeptPadLayersLookAsThePadsDrawnDirectly)
{
    // A loaded pad, the selected pad, a flashing (pressed) pad and one
    // fading out; painted twice, the second time all from kept layers, with
    // a faint colour left set in the context (a blit must not take it).
    ui().assignToPad (0, "/nowhere/kick.wav", "Big Kick");
    ui().selectedPad = 4;
    grid().flash[9] = 0.9f;
    grid().flash[6] = 0.3f;
    // The shown bank is clamped to 0..15 so that the direct paint indexes a real bank.
    const int bank = juce::jlimit (0, 15, proc.shownBank());

    juce::Image direct (juce::Image::ARGB, grid().getWidth(), grid().getHeight(), true);
    {
        juce::Graphics g (direct);
        for (int i = 0; i < 16; ++i)
            bk::test::PadGridInternals::paintPadDirectly (grid(), g, i, bank);
    }
    // The first round builds the kept layers and the second paints only from them; both must match
    // the direct picture.
    for (int round = 0; round < 2; ++round)
    {
        juce::Image kept (juce::Image::ARGB, grid().getWidth(), grid().getHeight(), true);
        {
            juce::Graphics g (kept);
            g.setColour (juce::Colours::white.withAlpha (0.2f));
            grid().paint (g);
        }
        int worst = 0;
        double sum = 0.0;
        const juce::Image::BitmapData a (direct, juce::Image::BitmapData::readOnly), b (kept, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < direct.getHeight(); ++y)
            for (int x = 0; x < direct.getWidth(); ++x)
            {
                const auto p = a.getPixelColour (x, y).getPixelARGB(), q = b.getPixelColour (x, y).getPixelARGB();
                for (const int d : { (int) p.getRed() - q.getRed(), (int) p.getGreen() - q.getGreen(), (int) p.getBlue() - q.getBlue(),
                                     (int) p.getAlpha() - q.getAlpha() })
                {
                    worst = std::max (worst, std::abs (d));
                    sum += std::abs (d);
                }
            }
        const double mean = sum / (4.0 * direct.getWidth() * direct.getHeight());
        std::printf ("kept pad layers, paint %d: max %d, mean %.3f\n", round + 1, worst, mean);
        // Small rounding differences are allowed: at most 3 per channel, and a mean below 0.2.
        EXPECT_LE (worst, 3) << round;
        EXPECT_LT (mean, 0.2) << round;
    }
}

TEST_F (PadGridTest, PadsDrawnAheadOnThePoolLookAsPadsDrawnInPlace)
{
    // Loaded, selected and plain pads; then a new size has the workers draw
    // the pads' layers below their flashes.
    ui().assignToPad (0, "/nowhere/kick.wav", "Big Kick");
    ui().selectedPad = 4;
    auto in = bk::test::internals (grid());
    // Forgetting the kept layers first makes the resize below the only source of pad layers.
    in.forgetKeptPads();
    // A new size starts the workers drawing each pad's under-flash layer.
    grid().setSize (520, 390);
    ASSERT_TRUE (pumpUntil ([&] { return in.padsAheadSettled(); }));
    const auto painted = [this]
    {
        juce::Image image (juce::Image::ARGB, grid().getWidth(), grid().getHeight(), true);
        juce::Graphics g (image);
        grid().paint (g);
        return image;
    };
    const int taken = in.padsTakenAhead;
    const auto ahead = painted();
    // The counter rises by one for each pad whose layer the paint took from the workers, so 16
    // means all of them.
    EXPECT_EQ (in.padsTakenAhead - taken, 16) << "every pad's layer came from the workers";

    in.forgetKeptPads();
    const auto inPlace = painted();
    // After forgetting, an unchanged counter shows that this paint drew every pad in place.
    EXPECT_EQ (in.padsTakenAhead - taken, 16);
    int differ = 0;
    for (int y = 0; y < ahead.getHeight(); ++y)
        for (int x = 0; x < ahead.getWidth(); ++x)
            differ += ahead.getPixelAt (x, y) != inPlace.getPixelAt (x, y) ? 1 : 0;
    // Layers drawn by the workers and layers drawn in place must match exactly, pixel for pixel.
    EXPECT_EQ (differ, 0);

    // A paint that comes while the workers draw takes what they drew, waits
    // for a pad being drawn and draws the others itself: the same picture.
    in.forgetKeptPads();
    // Painting straight after a restart races the workers; the picture must still match, and
    // afterwards nothing is left pending.
    in.drawPadsAhead();
    const auto racing = painted();
    differ = 0;
    for (int y = 0; y < ahead.getHeight(); ++y)
        for (int x = 0; x < ahead.getWidth(); ++x)
            differ += racing.getPixelAt (x, y) != inPlace.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differ, 0);
    EXPECT_TRUE (in.padsAheadSettled());
}

TEST_F (PadGridTest, AWindowClosedWhileItsPadsAreDrawnAheadLetsTheWorkersFinishAlone)
{
    // Sizes that each start the workers, the window closed at once after
    // the last: what they share outlives the grid and is let go once they
    // are done (the address sanitizer sees any use of the grid's memory).
    auto in = bk::test::internals (grid());
    // Each round forgets the kept pads and resizes, starting a new batch of work.
    for (int round = 0; round < 3; ++round)
    {
        in.forgetKeptPads();
        grid().setSize (400 + 40 * round, 300 + 30 * round);
    }
    // A weak pointer watches the state the workers share without keeping it alive.
    const auto shared = in.padsAhead();
    ASSERT_FALSE (shared.expired());
    // Closing the window while workers may still run: the shared state has to stay alive until
    // they end, then be freed.
    closeEditor();
    EXPECT_TRUE (pumpUntil ([&] { return shared.expired(); }));
    // A new window draws its pads as before.
    openEditor();
    waitForPadLoad();
    auto again = bk::test::internals (ui().padGrid);
    ui().padGrid.setSize (400, 300);
    // A fresh editor's grid must again reach a settled state after its own resize.
    EXPECT_TRUE (pumpUntil ([&] { return again.padsAheadSettled(); }));
}

class BankStripTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        openEditor();
        waitForPadLoad();
        // At 800 wide, the strip gives each of the 16 banks a 50-pixel cell.
        ui().bankStrip.setSize (800, 40);
    }
};

TEST_F (BankStripTest, ClickingACellSwitchesTheBank)
{
    auto& strip = ui().bankStrip;
    // x = 50 is the first pixel of bank 1, and y outside 0..40 or x = 800 hits no bank.
    EXPECT_EQ (strip.bankAt ({ 49.9f, 10.0f }), 0);
    EXPECT_EQ (strip.bankAt ({ 50.0f, 10.0f }), 1);
    EXPECT_EQ (strip.bankAt ({ 10.0f, -0.5f }), -1);
    EXPECT_EQ (strip.bankAt ({ 10.0f, 40.0f }), -1);
    EXPECT_EQ (strip.bankAt ({ 800.0f, 10.0f }), -1);
    // Each cell is inset by 2.5 on every side: 50 - 5 = 45 wide and 40 - 5 = 35 high.
    EXPECT_EQ (strip.cellOf (0), juce::Rectangle<float> (2.5f, 2.5f, 45.0f, 35.0f));

    proc.editBank (4, [] (bk::Bank& b) { b.name = "MELODY"; });
    proc.editBank (5, [] (bk::Bank& b) { b.name = "Melody"; });
    ui().selectedPad = 6;
    // x = 225 lies in the cell 200..250, which is bank 4.
    strip.mouseDown (bk::test::mouseAt (strip, { 225.0f, 20.0f }));
    EXPECT_EQ (proc.shownBank(), 4);
    EXPECT_EQ (proc.readIdea().selectedBank, 4);
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).bank, 4);
    // The selected pad stays at 6 across the bank change.
    EXPECT_EQ (bk::test::internals (*ui().padEditPanel).pad, 6);
    // The upper-case "MELODY" name turns the MEL button on; bank 5's "Melody" turns it off, so the
    // match is case-sensitive.
    EXPECT_TRUE (ui().melButton.getToggleState());

    strip.mouseDown (bk::test::mouseAt (strip, { 275.0f, 20.0f }));
    EXPECT_EQ (proc.shownBank(), 5);
    EXPECT_FALSE (ui().melButton.getToggleState());

    const auto status = ui().getStatus();
    // Clicking the bank already shown keeps it, and bank clicks never touch the status line.
    strip.mouseDown (bk::test::mouseAt (strip, { 275.0f, 20.0f }));
    EXPECT_EQ (proc.shownBank(), 5);
    EXPECT_EQ (ui().getStatus(), status) << "a bank click reports nothing";

    strip.setSize (80, 30);
    // At 80 wide each cell is 5, so the 2.5 insets on both sides leave a width of 0.
    EXPECT_FLOAT_EQ (strip.cellOf (3).getWidth(), 0.0f);
}

TEST_F (BankStripTest, BanksWithSoundDrawStronger)
{
    auto& strip = ui().bankStrip;
    // Only layer 3 of bank 7's pad 15 gets a sound, which is enough to mark the bank as having
    // one.
    proc.editPad (7, 15, [] (bk::PadSettings& pad) { pad.layers[3].path = "/only/layer3.wav"; });
    proc.showBank (0);
    juce::Image image (juce::Image::ARGB, 800, 40, true);
    {
        juce::Graphics g (image);
        strip.paint (g);
    }
    // The outline's bottom edge of banks 7 (empty) and 8 (with a sound).
    auto edgeAlpha = [&] (int bank)
    {
        const auto c = strip.cellOf (bank);
        // Samples the brightness at the middle of the cell's bottom edge, where the outline is
        // drawn.
        return image.getPixelAt ((int) c.getCentreX(), (int) c.getBottom()).getBrightness();
    };
    // Bank 7, which has a sound, must draw a brighter outline than bank 6, which is empty.
    EXPECT_GT (edgeAlpha (7), edgeAlpha (6));
}
} // namespace
