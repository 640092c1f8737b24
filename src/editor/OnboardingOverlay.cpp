#include "editor/OnboardingOverlay.h"

#include "base/Counted.h"
#include "base/Paths.h"
#include "library/Library.h"
#include "look/Blit.h"
#include "look/Look.h"

#include <cmath>

namespace
{
// The library's sound count without making the message thread wait: a scan
// step or a long search may hold the library's lock, and then the count the
// window shows stands in.
int soundCount (bk::Library& library, int shownSoundCount)
{
    const juce::ScopedTryLock sl (library.lock);
    if (sl.isLocked())
        return library.listedCount();
    return shownSoundCount;
}
} // namespace

OnboardingOverlay::OnboardingOverlay (bk::Library& lib, int shownSoundCount)
    : library (lib),
      mascot (bk::mascotImage()),
      folderList (lib.scanDirs())
{
    addButton.onClick = [this] { addFolder(); };
    scanButton.onClick = [this] { scanCheckedFolders(); };
    startButton.onClick = [this] { startDigging(); };

    setStartEnabled (soundCount (library, shownSoundCount) > 0);
    // A press on START DIGGING while it is disabled still reaches the card,
    // which says why nothing happens.
    startButton.addMouseListener (this, false);

    folderTitle.setFont (bk::bkFont (15.0f, false));
    folderTitle.setColour (juce::Label::textColourId, bk::colours::textDim);
    folderTitle.setJustificationType (juce::Justification::topLeft);
    messageLabel.setFont (bk::bkFont (messageFontHeight, true));
    // Wrapped into lines rather than narrowed (see fitMessage).
    messageLabel.setMinimumHorizontalScale (1.0f);
    messageLabel.setColour (juce::Label::textColourId, bk::colours::gold);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &addButton, &scanButton, &startButton,
                                                                         &folderTitle, &messageLabel })
        addAndMakeVisible (c);
    rebuildFolderRows();
}

OnboardingOverlay::~OnboardingOverlay()
{
    // An open chooser goes with the card; its result never arrives.
    folderChooser.reset();
}

void OnboardingOverlay::rebuildFolderRows()
{
    folderRows.clear();
    for (const auto& folder : folderList)
    {
        auto* row = folderRows.add (new juce::ToggleButton (folder));
        row->setToggleState (true, juce::dontSendNotification);
        row->setTooltip ("Uncheck to leave this folder out of the scan");
        row->onClick = [this] { messageFollowsTicks(); };
        addAndMakeVisible (row);
    }
    folderTitle.setText (folderList.isEmpty() ? "No folders yet - add your sample folders."
                                              : "FOLDERS TO SCAN  (uncheck any to skip)",
                         juce::dontSendNotification);
    messageFollowsTicks();
    resized();
}

juce::StringArray OnboardingOverlay::tickedFolders() const
{
    juce::StringArray ticked;
    for (int i = 0; i < folderRows.size(); ++i)
        if (folderRows[i]->getToggleState() && juce::isPositiveAndBelow (i, folderList.size()))
            ticked.add (folderList[i]);
    return ticked;
}

void OnboardingOverlay::messageFollowsTicks()
{
    // Asking for a ticked folder is over once one is ticked.
    if (messageLabel.getText() == noFolderTickedText && ! tickedFolders().isEmpty())
        messageLabel.setText ({}, juce::dontSendNotification);
}

void OnboardingOverlay::addFolder()
{
    folderChooser = std::make_unique<juce::FileChooser> ("Choose a sample folder", chooserStartFolder());
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [safe = juce::Component::SafePointer<OnboardingOverlay> (this)] (const juce::FileChooser& fc) {
                                    if (auto* card = safe.getComponent())
                                        card->folderChosen (fc.getResult());
                                });
}

void OnboardingOverlay::folderChosen (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty() || ! folder.isDirectory())
        return;

    // Another window (or the browser's ADD FOLDER) may have changed the
    // saved list since this card was built: add to what is saved now.
    folderList = library.scanDirs();
    if (! folderList.contains (path))
        folderList.add (path);
    const bool saved = library.setScanDirs (folderList);
    rebuildFolderRows();
    if (! saved)
        messageLabel.setText (library.saveReport(), juce::dontSendNotification);
}

void OnboardingOverlay::scanCheckedFolders()
{
    const auto ticked = tickedFolders();
    if (ticked.isEmpty())
    {
        messageLabel.setText (noFolderTickedText, juce::dontSendNotification);
        return;
    }
    if (scanning)
        return;

    startWasEnabled = startButton.isEnabled();
    scanning = true;
    scanButton.setEnabled (false);
    setStartEnabled (true);
    progress = 0.0f;
    scanStartMs = juce::Time::getMillisecondCounter();
    messageLabel.setText ("Warming up the crate...", juce::dontSendNotification);
    repaint();

    // The owner calls showRefused on this card when another scan runs.
    if (onScan)
        onScan (ticked);
}

void OnboardingOverlay::startDigging()
{
    // The report may destroy this card: it runs from a copy, and nothing
    // here is touched after it.
    library.setOnboarded (true);
    if (auto closed = onStartDigging)
        closed();
}

void OnboardingOverlay::showProgress (int done, int total)
{
    progress = total < 1 ? 0.0f : (float) done / (float) total;
    const auto estimate = estimateText (done, total, juce::Time::getMillisecondCounter() - scanStartMs);
    // Listeners hear every report as it is shown: reports of a fast scan
    // arrive together and each one is on the card only for a moment.
    messageLabel.setText ("Digging through your sounds...  " + juce::String (done) + " / " + juce::String (total) + estimate,
                          juce::sendNotificationSync);
    repaint();
}

void OnboardingOverlay::showFinished (int added, const juce::String& unreadable, const juce::String& unsaved)
{
    scanning = false;
    scanButton.setEnabled (true);
    setStartEnabled (true);
    progress = 1.0f;
    messageLabel.setText (finishedText (added, unreadable, unsaved), juce::dontSendNotification);
    repaint();
}

void OnboardingOverlay::showNotice (const juce::String& message)
{
    if (scanning || message.isEmpty())
        return;
    messageLabel.setText (message, juce::dontSendNotification);
    repaint();
}

void OnboardingOverlay::takeBackNotice (const juce::String& message)
{
    if (scanning || messageLabel.getText() != message)
        return;
    messageLabel.setText ({}, juce::dontSendNotification);
    repaint();
}

void OnboardingOverlay::showRefused()
{
    scanning = false;
    scanButton.setEnabled (true);
    setStartEnabled (startWasEnabled);
    progress = -1.0f;
    messageLabel.setText ("A scan is already running", juce::dontSendNotification);
    repaint();
}

juce::String OnboardingOverlay::finishedText (int added, const juce::String& unreadable, const juce::String& unsaved)
{
    const auto skipped = unreadable.isEmpty() ? juce::String() : " " + unreadable + ".";
    if (added <= 0)
        return "No new sounds found in those folders." + (unsaved.isEmpty() ? juce::String() : " " + unsaved + ".") + skipped;
    // Sounds the library could not save are not ready: they are lost if the
    // instrument closes before a save goes through. The count is said
    // briefly, so the line keeps room for why.
    if (unsaved.isNotEmpty())
        return bk::counted (added, "sound", "sounds") + " tagged. " + unsaved + "." + skipped;
    return bk::counted (added, "sound", "sounds") + " tagged and sorted into your categories. You're ready." + skipped;
}

juce::File OnboardingOverlay::chooserStartFolder()
{
    return bk::existingUserFolder (juce::File::userMusicDirectory);
}

void OnboardingOverlay::setStartEnabled (bool enabled)
{
    // Disabled, it is drawn faded, as the browser's disabled buttons are.
    startButton.setEnabled (enabled);
    startButton.setAlpha (enabled ? 1.0f : disabledAlpha);
}

void OnboardingOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == &startButton && ! startButton.isEnabled())
        messageLabel.setText (emptyCrateText, juce::dontSendNotification);
}

juce::String OnboardingOverlay::estimateText (int done, int total, juce::uint32 elapsedMs)
{
    // The first ten files are too few to judge the pace by.
    if (done < 11 || total <= done)
        return {};
    const double seconds = (double) (total - done) * ((double) elapsedMs / 1000.0 / (double) done);
    if (seconds >= 90.0)
        return "  -  about " + juce::String ((juce::int64) std::ceil (seconds / 60.0)) + " min left";
    if (seconds >= 1.0)
        return "  -  about " + juce::String ((juce::int64) std::ceil (seconds)) + "s left";
    return {};
}

float OnboardingOverlay::fillWidth (float barWidth, float value)
{
    const float inner = juce::jmax (0.0f, barWidth - 4.0f);
    return juce::jmin (inner, juce::jmax (12.0f, juce::jmin (1.0f, value) * inner));
}

juce::Rectangle<float> OnboardingOverlay::cardArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    return { 0.16f * w, 0.10f * h, juce::jmax (0.0f, w - 0.32f * w), juce::jmax (0.0f, h - 0.2f * h) };
}

juce::Rectangle<float> OnboardingOverlay::progressBar() const
{
    const auto c = cardArea();
    const float y = (float) messageBand.getY() - 30.0f;
    return { c.getX() + 30.0f, y, c.getWidth() - 60.0f, 16.0f };
}

juce::Rectangle<float> OnboardingOverlay::markBox() const
{
    const auto card = cardArea();
    return { card.getRight() - 18.0f - 150.0f, card.getBottom() - 14.0f - 150.0f, 150.0f, 150.0f };
}

juce::RectangleList<int> OnboardingOverlay::controlsDrawnArea() const
{
    // Labels and folder rows are as wide as the card's content but draw only
    // their text (and a row its tick) from the left: the mark is kept from
    // under what they draw, not from under their whole width, or it would
    // be cut into bands wherever it lies beside them.
    juce::RectangleList<int> area;
    const auto textRun = [&area] (juce::Rectangle<int> bounds, int textLeft, float textWidth)
    {
        const int right = juce::jmin (bounds.getRight(), bounds.getX() + textLeft + (int) std::ceil (textWidth) + 6);
        area.add (bounds.withRight (right));
    };
    for (const juce::Label* label : std::initializer_list<const juce::Label*> { &folderTitle, &messageLabel })
        if (label->isVisible() && ! label->getBounds().isEmpty() && label->getText().isNotEmpty())
        {
            // A text wider than the label's text area is narrowed into it.
            const auto border = label->getBorderSize();
            const float room = (float) (label->getWidth() - border.getLeftAndRight());
            textRun (label->getBounds(), border.getLeft(),
                     juce::jmin (room, label->getFont().getStringWidthFloat (label->getText())));
        }
    for (const auto* row : folderRows)
    {
        if (! row->isVisible() || row->getBounds().isEmpty())
            continue;
        // As the look draws a toggle: a tick of 1.1 x the font's height
        // 4 px in, the text 10 px after it.
        const float fontHeight = juce::jmin (15.0f, (float) row->getHeight() * 0.75f);
        textRun (row->getBounds(), juce::roundToInt (fontHeight * 1.1f) + 10,
                 juce::Font (fontHeight).getStringWidthFloat (row->getButtonText()));
    }
    for (const auto* button : { &addButton, &scanButton, &startButton })
        if (button->isVisible())
            area.add (button->getBounds());
    if (progress >= 0.0f)
        area.add (progressBar().expanded (1.0f).getSmallestIntegerContainer());
    return area;
}

void OnboardingOverlay::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cx = (int) (w * 0.16), cy = (int) (h * 0.10);
    juce::Rectangle<int> area (cx + 30, cy + 30, juce::jmax (w - 2 * cx, 60) - 60, juce::jmax (h - 2 * cy, 60) - 60);

    area.removeFromTop (140); // title and paragraph, painted
    auto buttons = area.removeFromTop (44);
    addButton.setBounds (buttons.removeFromLeft (190));
    buttons.removeFromLeft (12);
    scanButton.setBounds (buttons.removeFromLeft (210));
    buttons.removeFromLeft (12);
    startButton.setBounds (buttons.removeFromLeft (200));
    area.removeFromTop (16);

    messageBand = area.removeFromBottom (30);
    progressBand = area.removeFromBottom (36);
    // The message keeps its text from the maker's mark in the card's corner:
    // a long one (a scan's end that also says what it could not read) is
    // wrapped to fit before it rather than run over it.
    const int beforeMark = messageBand.getRight() - juce::roundToInt (markBox().getX()) + 8;
    messageLabel.setBorderSize ({ 1, 5, 1, juce::jmax (5, beforeMark) });
    fitMessage();
    folderTitle.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    for (auto* row : folderRows)
        row->setBounds (area.removeFromTop (28));
}

void OnboardingOverlay::fitMessage()
{
    const auto text = messageLabel.getText();
    const auto border = messageLabel.getBorderSize();
    const int room = juce::jmax (1, messageBand.getWidth() - border.getLeftAndRight());
    // The lines a text takes in a font, wrapped at words (a word wider than
    // the room counts as not fitting).
    const auto linesAt = [&text, room] (float height)
    {
        juce::AttributedString s (text);
        s.setFont (bk::bkFont (height, true));
        s.setWordWrap (juce::AttributedString::byWord);
        juce::TextLayout layout;
        layout.createLayout (s, (float) room);
        for (int i = 0; i < layout.getNumLines(); ++i)
            if (layout.getLine (i).getLineBoundsX().getLength() > (float) room + 0.5f)
                return 1000;
        return layout.getNumLines();
    };

    auto bounds = messageBand;
    float height = messageFontHeight;
    if (text.isNotEmpty() && linesAt (messageFontHeight) > 1)
    {
        // Over the progress bar's band too while no bar is drawn there.
        if (progress < 0.0f)
            bounds = messageBand.getUnion (progressBand);
        const int inside = bounds.getHeight() - border.getTopAndBottom();
        for (const float h : { 14.0f, 12.5f, 11.0f })
        {
            height = h;
            if (linesAt (h) <= juce::jmax (1, (int) ((float) inside / bk::bkFont (h, true).getHeight())))
                break;
        }
    }
    messageLabel.setFont (bk::bkFont (height, true));
    messageLabel.setBounds (bounds);
}

void OnboardingOverlay::paint (juce::Graphics& g)
{
    namespace c = bk::colours;
    g.fillAll (c::bgBottom.withAlpha ((juce::uint8) 0xeb));

    const auto card = cardArea();
    bk::roundedShadow (g, card, 14.0f, juce::Colour (0x99000000), 14, { 0, 6 });
    g.setGradientFill (juce::ColourGradient (c::panel, 0.0f, card.getY(), c::bgTop, 0.0f, card.getBottom(), false));
    g.fillRoundedRectangle (card, 14.0f);

    const auto inner = [&card] (float by)
    {
        return juce::Rectangle<float> (card.getX() + by, card.getY() + by, juce::jmax (0.0f, card.getWidth() - 2 * by),
                                       juce::jmax (0.0f, card.getHeight() - 2 * by));
    };
    g.setColour (c::panelEdge);
    g.drawRoundedRectangle (inner (0.5f), 14.0f, 1.2f);
    g.setColour (c::gold.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle (inner (2.5f), 12.0f, 1.0f);

    // The badge with the mascot.
    const juce::Rectangle<float> badge (card.getX() + 30.0f, card.getY() + 30.0f,
                                        juce::jmin (juce::jmax (0.0f, card.getWidth() - 60.0f), 86.0f),
                                        juce::jmin (juce::jmax (0.0f, card.getHeight() - 60.0f), 86.0f));
    bk::roundedShadow (g, badge, 14.0f, juce::Colour (0x80000000), 8, { 0, 3 });
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (badge, 14.0f);
    g.setColour (c::goldLo);
    g.drawRoundedRectangle (badge, 14.0f, 1.2f);
    if (mascot.isValid())
        bk::drawImagePlaced (g, mascot, badge.reduced (4.0f), juce::RectanglePlacement::centred);

    // The title in two runs: white, then the gold rest of the name.
    const auto titleFont = bk::bkFont (34.0f, true);
    const int tx = (int) (card.getX() + 30.0f + badge.getWidth()) + 22;
    const int ty = (int) card.getY() + 34;
    const juce::String run1 ("WELCOME TO BRAK"), run2 ("KON YOQ");
    g.setFont (titleFont);
    g.setColour (c::text);
    g.drawText (run1, tx, ty, 600, 40, juce::Justification::centredLeft, true);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (titleFont, run1, 0.0f, 0.0f);
    const int w1 = (int) glyphs.getBoundingBox (0, -1, true).getWidth();
    g.setGradientFill (juce::ColourGradient (c::goldHi, 0.0f, (float) ty, c::goldLo, 0.0f, (float) ty + 40.0f, false));
    g.drawText (run2, tx + w1, ty, 300, 40, juce::Justification::centredLeft, true);

    g.setColour (c::textDim);
    g.setFont (bk::bkFont (16.0f, false));
    g.drawFittedText (paragraph, tx, (int) card.getY() + 78, (int) card.getWidth() - 160, 72, juce::Justification::topLeft, 3);

    // The maker's mark, faint, in the card's bottom-right corner.
    const auto mark = bk::qmmMark();
    if (mark.isValid())
    {
        const juce::Graphics::ScopedSaveState beneath (g);
        for (const auto& r : controlsDrawnArea())
            g.excludeClipRegion (r);
        g.setOpacity (0.35f);
        bk::drawImagePlaced (g, mark, markBox(), juce::RectanglePlacement::centred);
        g.setOpacity (1.0f);
    }

    if (progress >= 0.0f)
    {
        const auto bar = progressBar();
        const float y = bar.getY();
        g.setColour (c::inset);
        g.fillRoundedRectangle (bar, 8.0f);
        g.setColour (c::panelEdge);
        g.drawRoundedRectangle ({ bar.getX() + 0.5f, y + 0.5f, juce::jmax (0.0f, bar.getWidth() - 1.0f), 15.0f }, 8.0f, 1.0f);

        if (progress > 0.005f)
        {
            const float f = fillWidth (bar.getWidth(), progress);
            const juce::Rectangle<float> fill (bar.getX() + 2.0f, y + 2.0f, f, 12.0f);
            g.setGradientFill (juce::ColourGradient (c::goldHi, 0.0f, y + 2.0f, c::goldLo, 0.0f, y + 14.0f, false));
            g.fillRoundedRectangle (fill, 6.0f);
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x40));
            g.fillRoundedRectangle (fill.withHeight (5.4f), 6.0f);
        }

        // The figure in gold over the empty track and in black over the
        // gold fill, so every part of it reads.
        const juce::String figure = juce::String (std::lround (progress * 100.0f)) + "%";
        const juce::Rectangle<int> figureBox (juce::roundToInt (bar.getX()), juce::roundToInt (y - 1.0f),
                                              juce::roundToInt (bar.getWidth()), 16);
        const auto filled = progress > 0.005f ? bar.getX() + 2.0f + fillWidth (bar.getWidth(), progress) : bar.getX();
        g.setFont (bk::bkFont (13.0f, true));
        for (const bool onFill : { false, true })
        {
            const juce::Graphics::ScopedSaveState part (g);
            const auto split = juce::roundToInt (filled);
            if (onFill)
                g.reduceClipRegion (figureBox.withRight (juce::jmax (figureBox.getX(), split)));
            else
                g.reduceClipRegion (figureBox.withLeft (juce::jmin (figureBox.getRight(), split)));
            g.setColour (onFill ? juce::Colours::black : c::gold);
            g.drawText (figure, figureBox, juce::Justification::centred, true);
        }
    }
}
