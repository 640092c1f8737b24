/*
 * Produces what the window shows when the settings could not be saved: one line giving the cause
 * and the path, a band that shows that line, and the question asked at close. `notSavedLine` feeds
 * both the band and its click-through message. The band repaints only when its line changes.
 * `makeCloseQuestion` returns buttons whose result codes are `CloseAnswer` values.
 */
#include "standalone/SaveNotices.h"

#include <cerrno>

namespace bk
{
namespace
{
// `ENOSPC`, `EDQUOT` and `EFBIG` (no space, quota exceeded, file too large) are the errors where
// freeing space is the advice that fits.
bool diskFull (int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Where the settings go, with the home folder shortened as a user knows it.
juce::String shownPath (const juce::File& file)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto path = file.getFullPathName();
    // A home of "/" is never shortened. Example: home "/home/u" and "/home/u/.config/a.settings"
    // gives "~/.config/a.settings". "/home/u2/x" does not match, because of the trailing "/".
    if (home.length() > 1 && path.startsWith (home + "/"))
        return "~" + path.substring (home.length());
    return path;
}
} // namespace

juce::String notSavedLine (const SettingsWritten& failed, const juce::File& file)
{
    return "Not saved: " + failed.why + " (" + shownPath (file) + ")";
}

NotSavedBand::NotSavedBand()
{
    setVisible (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void NotSavedBand::show (const SettingsWritten& outcome, const juce::File& file)
{
    // A write that went through gives an empty line.
    const auto now = outcome.ok() ? juce::String() : notSavedLine (outcome, file);
    // An unchanged line neither repaints nor toggles visibility, so repeated failures with the
    // same cause cost nothing.
    if (now == text)
        return;
    text = now;
    // The band hides itself when its line is empty.
    setVisible (text.isNotEmpty());
    repaint();
}

void NotSavedBand::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xffe0a030));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (juce::Colour (0xff201808));
    // Text is 62% of the band's height. It is squeezed down to 80% width on one line before being
    // cut short.
    g.setFont (juce::Font ((float) getHeight() * 0.62f, juce::Font::bold));
    g.drawFittedText (text, getLocalBounds().reduced (8, 0), juce::Justification::centred, 1, 0.8f);
}

void NotSavedBand::mouseUp (const juce::MouseEvent& e)
{
    // A drag that starts on the band shows no message.
    if (! e.mouseWasClicked())
        return;
    juce::AlertWindow::showMessageBoxAsync (
        juce::MessageBoxIconType::WarningIcon, "Not saved",
        text + ".\n\nThe pads, the mixer and the audio settings of this window could not be written. "
               "It tries again every few seconds, and this line goes once a save goes through; "
               "what changed since the last save that went through is kept only in this window until then.");
}

juce::String closeQuestionTitle (const juce::String& appName)
{
    return appName + " could not save";
}

std::unique_ptr<juce::AlertWindow> makeCloseQuestion (const juce::String& appName, const SettingsWritten& failed,
                                                      const juce::File& file)
{
    const auto advice = diskFull (failed.error) ? juce::String ("Free some space on that disk")
                                                : juce::String ("Put that right");
    auto question = std::make_unique<juce::AlertWindow> (
        closeQuestionTitle (appName),
        "Its pads, mixer and audio settings could not be written to " + shownPath (file) + ": " + failed.why
            + ".\n\n" + advice
            + ", then try again; or quit without saving, and what changed since the last save is lost.",
        juce::MessageBoxIconType::WarningIcon);
    // Each button's result is its `CloseAnswer` value: Return tries again and Escape keeps the
    // window open.
    question->addButton ("Try Again", (int) CloseAnswer::tryAgain, juce::KeyPress (juce::KeyPress::returnKey));
    question->addButton ("Quit Without Saving", (int) CloseAnswer::quitWithoutSaving);
    question->addButton ("Cancel", (int) CloseAnswer::keepOpen, juce::KeyPress (juce::KeyPress::escapeKey));
    return question;
}
} // namespace bk
