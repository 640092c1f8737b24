// What a user types into a chooser's file box is what its Open or Save
// takes, whichever row is highlighted: the instrument's own choosers, as
// the window opens them (JUCE's dialog, where the desktop has no chooser
// of its own), a row highlighted, another name typed, then a click on the
// dialog's button, which takes the keyboard focus from the box first.
#include "EditorTestSupport.h"

#include "base/Paths.h"
#include "model/IdeaState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;
using Editor = BrakkonAudioProcessorEditor;

// The first component of that type inside `in`, depth first.
template <typename Type>
Type* findChild (juce::Component& in)
{
    for (auto* c : in.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (c))
            return found;
        if (auto* found = findChild<Type> (*c))
            return found;
    }
    return nullptr;
}

// The chooser dialog on the desktop, if one is open.
juce::FileChooserDialogBox* openDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            return box;
    return nullptr;
}

// A press and a release of the left button at the middle of `target`,
// through the window's peer, as the X server's events arrive.
void clickThroughPeer (juce::Component& target)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent (source, at, {}, pressure, 0.0f, now);
    peer->handleMouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, pressure, 0.0f, now + 1);
    peer->handleMouseEvent (source, at, {}, pressure, 0.0f, now + 2);
}

class TypedNameChooser : public EditorFixture
{
protected:
    void SetUp() override
    {
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the desktop's own chooser (zenity or kdialog) opens here, not JUCE's";
        openEditor();
    }

    void TearDown() override
    {
        // A dialog a failed case left open goes with its chooser.
        EditorFixture::TearDown();
        bk::test::drainMessages();
    }

    // The open chooser's browser once it has read its folder.
    juce::FileBrowserComponent* shownBrowser()
    {
        juce::FileBrowserComponent* browser = nullptr;
        const bool read = pumpUntil (
            [&]
            {
                auto* dialog = openDialog();
                browser = dialog != nullptr ? findChild<juce::FileBrowserComponent> (*dialog) : nullptr;
                return browser != nullptr && browser->isShowing()
                       && ! browser->getDisplayComponent()->directoryContentsList.isStillLoading();
            },
            20000);
        return read ? browser : nullptr;
    }

    // The open dialog's Open or Save.
    static juce::TextButton* actionButton (const juce::FileBrowserComponent& browser)
    {
        auto* dialog = openDialog();
        if (dialog == nullptr)
            return nullptr;
        juce::TextButton* button = nullptr;
        std::function<void (juce::Component&)> look = [&] (juce::Component& in)
        {
            for (auto* c : in.getChildren())
            {
                if (auto* b = dynamic_cast<juce::TextButton*> (c);
                    b != nullptr && b->getButtonText() == browser.getActionVerb())
                    button = b;
                look (*c);
            }
        };
        look (*dialog);
        return button;
    }

    // The browser's file box.
    static juce::TextEditor* fileBox (juce::FileBrowserComponent& browser)
    {
        for (auto* c : browser.getChildren())
            if (auto* text = dynamic_cast<juce::TextEditor*> (c))
                return text;
        return nullptr;
    }

    // Highlights `row`, types `typed` into the file box, and clicks the
    // dialog's button.
    void typeOverTheHighlightedRow (const juce::File& row, const juce::String& typed)
    {
        auto* browser = shownBrowser();
        ASSERT_NE (browser, nullptr) << "no chooser opened";
        browser->getDisplayComponent()->setSelectedFile (row);
        auto* box = fileBox (*browser);
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return box->getText() == row.getFileName(); }, 10000))
            << "the highlighted row's name is in the box: " << box->getText();

        // The box takes the keyboard focus (its window is the X focus), and
        // the typing replaces the row's name.
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                box->grabKeyboardFocus();
                return box->hasKeyboardFocus (false);
            },
            10000))
            << "the file box never had the keyboard focus";
        box->selectAll();
        box->insertTextAtCaret (typed);
        ASSERT_TRUE (bk::test::drainMessages());

        auto* button = actionButton (*browser);
        ASSERT_NE (button, nullptr);
        ASSERT_TRUE (button->isEnabled()) << button->getButtonText() << " is greyed with " << box->getText();
        clickThroughPeer (*button);
        ASSERT_TRUE (pumpUntil ([] { return openDialog() == nullptr; }, 10000)) << "the dialog stayed open";
    }

    // Saves the idea as it stands under `name` in the ideas folder.
    juce::File ideaFile (const juce::String& name)
    {
        const auto file = bk::presetDir ("Ideas").getChildFile (name + ".bkidea");
        proc.editIdea ([&name] (bk::IdeaState& i) { i.name = name; });
        EXPECT_TRUE (proc.readIdea().saveToFile (file));
        return file;
    }
};

TEST_F (TypedNameChooser, OpenLoadsTheTypedFileNotTheHighlightedOne)
{
    const auto highlighted = ideaFile ("a1");
    const auto typed = ideaFile ("rev");
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "before"; });

    ui().ideaMenuChosen (Editor::documentMenuLoad);
    typeOverTheHighlightedRow (highlighted, typed.getFullPathName());
    EXPECT_TRUE (pumpUntil ([&] { return proc.readIdea().name != "before"; }, 20000));
    EXPECT_EQ (proc.readIdea().name, juce::String ("rev"));
}

TEST_F (TypedNameChooser, SaveWritesTheTypedNameNotTheHighlightedFile)
{
    const auto highlighted = ideaFile ("a1");
    const auto before = highlighted.loadFileAsString();
    proc.editIdea ([] (bk::IdeaState& i) { i.name = "mine"; });

    ui().ideaMenuChosen (Editor::documentMenuSave);
    typeOverTheHighlightedRow (highlighted, "new one.bkidea");
    const auto typed = highlighted.getSiblingFile ("new one.bkidea");
    EXPECT_TRUE (pumpUntil ([&] { return typed.existsAsFile(); }, 20000));
    EXPECT_EQ (highlighted.loadFileAsString(), before) << "the highlighted file was replaced";
}

TEST_F (TypedNameChooser, AFolderChooserTakesTheTypedFolder)
{
    proc.editPad (0, 0, [] (bk::PadSettings& pad) { pad.layers[0].path = "/sounds/kick.wav"; });
    const auto banks = bk::presetDir ("Banks");
    const auto highlighted = banks.getChildFile ("A"), typed = banks.getChildFile ("B");
    ASSERT_TRUE (highlighted.createDirectory());
    ASSERT_TRUE (typed.createDirectory());

    ui().bankMenuChosen (Editor::bankMenuSaveAll, 0);
    typeOverTheHighlightedRow (highlighted, "B");
    EXPECT_TRUE (pumpUntil ([&] { return typed.getNumberOfChildFiles (juce::File::findFiles) > 0; }, 20000));
    EXPECT_EQ (highlighted.getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_EQ (ui().getStatus(), juce::String ("1 bank saved to B"));
}

// ADD FOLDER opens where folders are, with nothing in its file box, so Open
// takes the folder shown at once (the music folder is not there in the
// tests' home, as on many machines).
TEST_F (TypedNameChooser, TheAddFolderChooserOpensOnAFolderThatIsThere)
{
    ASSERT_FALSE (juce::File::getSpecialLocation (juce::File::userMusicDirectory).exists());
    ui().browser.onAddFolders();
    auto* browser = shownBrowser();
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->getRoot().isDirectory()) << browser->getRoot().getFullPathName();
    ASSERT_NE (fileBox (*browser), nullptr);
    EXPECT_EQ (fileBox (*browser)->getText(), "");
    ASSERT_NE (actionButton (*browser), nullptr);
    EXPECT_TRUE (actionButton (*browser)->isEnabled()) << "Open is greyed";
}
} // namespace
