// The Standalone application: JUCE's Standalone window around the
// instrument, with one process per user. The Standalone keeps its pads,
// mixer and audio device in one settings file of the user's, written within
// a few seconds of a change and when it closes (see the close below): two
// processes would each write their own over the other's. So
// the first one started holds that file, and one started while it runs asks
// it to come to the front and ends, as most desktop applications do. One
// started while the first is closing waits for it to let go, and then opens
// what it saved. One whose first does not answer (stopped, hung) says so
// after a while, and still ends once the first answers. Each of these ends
// is also told in one line on the standard error, for a start from a
// terminal or a session without a window manager, where nothing may show.
#include "base/FirstInstance.h"
#include "model/Documents.h"
#include "standalone/QuitSignals.h"
#include "standalone/SaveNotices.h"
#include "standalone/SettingsSaves.h"
#include "standalone/StandaloneOptions.h"

// What JUCE's own Standalone application includes before its window, in
// its order.
// clang-format off
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace
{
class StandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        settingsFile = options.getDefaultFile();
        // From here on, what asks a desktop program to end (a logout, a
        // closed terminal, Ctrl-C) ends this one as its close button does.
        quitSignals = std::make_unique<bk::QuitSignals> ([this] (int) { askToClose (true); });
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    // Whether another process of the user's runs is asked through the
    // settings file's claim, not through JUCE's lock, which is one for the
    // whole machine.
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        startedMs = juce::Time::getMillisecondCounter();
        tryToOpen();
    }

    void shutdown() override
    {
        stopTimer();
        endAsking();
        openingInstead = true;
        notAnswering.reset();
        ending = true;
        ++questionsAsked;
        closeQuestion.reset();
        // Asks that come from now on are told it is closing: the process
        // that asked waits for the claim.
        closing = true;
        autosave.stopTimer();
        // The window records its place and audio device as it goes.
        mainWindow = nullptr;
        // Only a process that opened its window holds settings to write:
        // what is not on the disk yet, unless its user chose to quit
        // without it.
        if (saves != nullptr)
        {
            if (! endWithoutSaving)
                if (const auto outcome = saves->saveNow(); ! outcome.ok())
                    tellNotWritten (outcome);
            saves = nullptr;
            // The settings object must not write anything its own way when
            // it goes.
            settings->setNeedsToBeSaved (false);
        }
        // Let go once everything is written.
        claim = nullptr;
    }

    // The system asks the program to end (a logout on some systems): as a
    // signal does.
    void systemRequestedQuit() override
    {
        askToClose (true);
    }

private:
    // The settings as the file keeps them, read as every document of the
    // instrument is: a device, a pipe or a socket (a FIFO in its place, or
    // a link to one) is never opened to wait on, and settings that cannot
    // be read are told of in a line, and the window opens with the
    // defaults. The settings object never reads or writes a file itself.
    std::unique_ptr<juce::PropertiesFile> readSettings()
    {
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        options.millisecondsBeforeSaving = -1;
        auto read = std::make_unique<juce::PropertiesFile> (juce::File(), options);

        auto problem = bk::ReadProblem::none;
        const auto xml = bk::parseXmlBounded (settingsFile, bk::documentLimits::state, &problem);
        if (xml != nullptr && ! xml->hasTagName ("PROPERTIES"))
            problem = bk::ReadProblem::damaged;
        if (problem != bk::ReadProblem::none)
        {
            if (problem != bk::ReadProblem::missing)
                tell ("The settings were not read: " + bk::describeReadProblem (problem, settingsFile) + " ("
                      + settingsFile.getFullPathName() + "); " + getApplicationName() + " opens with its defaults");
            return read;
        }
        // As the settings object reads its own file: a value kept as an
        // element is that element's text.
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        {
            const auto name = e->getStringAttribute ("name");
            if (name.isNotEmpty())
                read->getAllProperties().set (
                    name, e->getFirstChildElement() != nullptr
                              ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                              : e->getStringAttribute ("val"));
        }
        return read;
    }

    // How long a process started while another holds the settings waits for
    // it to show itself or to let go before it says that the other does not
    // answer, how often it asks again, and how long one ask may take.
    static constexpr juce::uint32 giveUpAfterMs = 25000;
    static constexpr juce::uint32 askAgainMs = 3000;
    static constexpr int askTimeoutMs = 2500;

    // One line on the standard error.
    static void tell (const juce::String& line)
    {
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        std::fflush (stderr);
    }

    // Each turn, on the message thread: takes the settings when they are
    // free, else asks the process that holds them (on a thread of its own,
    // so that nothing here waits for that process) and acts on its answer.
    void tryToOpen()
    {
        claim = bk::FirstInstance::claim (settingsFile, [this] { return showFromAnotherProcess(); });
        if (claim != nullptr)
        {
            stopTimer();
            endAsking();
            // Opened after all: the message that the other did not answer goes.
            if (notAnswering != nullptr)
            {
                openingInstead = true;
                notAnswering.reset();
            }
            openWindow();
            return;
        }

        const auto now = juce::Time::getMillisecondCounter();
        if (askDone.load())
        {
            endAsking();
            const auto answer = (bk::FirstInstance::Answer) lastAnswer.load();
            if (answer == bk::FirstInstance::Answer::shown)
            {
                tell (getApplicationName() + " is already running: its window was brought to the front");
                if (notAnswering != nullptr)
                    notAnswering->exitModalState (0);
                else
                    quit();
                return;
            }
            if (answer == bk::FirstInstance::Answer::closing && ! toldWaiting)
            {
                toldWaiting = true;
                tell (getApplicationName() + " is closing in another process: waiting for it to finish, then opening");
            }
        }
        if (! asker.joinable() && (! asked || now - lastAskMs >= askAgainMs))
        {
            asked = true;
            lastAskMs = now;
            askDone = false;
            asker = std::thread (
                [this]
                {
                    lastAnswer = (int) bk::FirstInstance::askToShow (settingsFile, askTimeoutMs);
                    askDone = true;
                });
        }
        // Closing, or not answering yet: it lets go of the settings once
        // they are written. One that has not within the time is told of; the
        // asking goes on while the message shows, so an answer or the
        // settings let go still end it.
        if (notAnswering == nullptr && ! gaveUp && now - startedMs >= giveUpAfterMs)
            showNotAnswering();
        startTimer (100);
    }

    void showNotAnswering()
    {
        gaveUp = true;
        const auto name = getApplicationName();
        tell (name + " is already open, but it does not answer: close it, then start " + name + " again");
        notAnswering = std::make_unique<juce::AlertWindow> (
            name, name + " is already open, but it does not answer. Close it, then start " + name + " again.",
            juce::MessageBoxIconType::WarningIcon);
        notAnswering->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey),
                                 juce::KeyPress (juce::KeyPress::escapeKey));
        notAnswering->enterModalState (true,
                                       juce::ModalCallbackFunction::create (
                                           [this] (int)
                                           {
                                               if (! openingInstead)
                                                   quit();
                                           }),
                                       false);
    }

    // Waits for the ask under way, which ends within askTimeoutMs.
    void endAsking()
    {
        if (asker.joinable())
            asker.join();
    }

    void timerCallback() override
    {
        stopTimer();
        tryToOpen();
    }

    // JUCE's window, whose close button asks the application to close, and
    // which tells in its title bar (and its title) while its settings are
    // not saved.
    struct Window final : juce::StandaloneFilterWindow
    {
        Window (const juce::String& name, juce::PropertySet* keptSettings, std::function<void()> closeAsked)
            : juce::StandaloneFilterWindow (
                name,
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                keptSettings, false),
              plainTitle (name), askToClose (std::move (closeAsked))
        {
            Component::addChildComponent (notSaved);
        }

        void closeButtonPressed() override { askToClose(); }

        void resized() override
        {
            juce::StandaloneFilterWindow::resized();
            // Between the Options button and the title bar's own buttons.
            auto bar = getTitleBarArea().reduced (0, 3);
            auto right = bar.getRight() - 8;
            if (auto* b = getMinimiseButton())
                right = juce::jmin (right, b->getX() - 8);
            else if (auto* c = getCloseButton())
                right = juce::jmin (right, c->getX() - 8);
            notSaved.setBounds (bar.withLeft (bar.getX() + 76).withRight (right));
        }

        void showSaveOutcome (const bk::SettingsWritten& outcome, const juce::File& file)
        {
            notSaved.show (outcome, file);
            setName (notSaved.line().isEmpty() ? plainTitle : plainTitle + " - " + notSaved.line());
        }

        const juce::String plainTitle;
        std::function<void()> askToClose;
        bk::NotSavedBand notSaved;

        // The Options button.
        void buttonClicked (juce::Button*) override { bk::showStandaloneOptions (*this); }
    };

    void openWindow()
    {
        settings = readSettings();
        mainWindow = std::make_unique<Window> (getApplicationName(), settings.get(), [this] { askToClose (false); });
        mainWindow->setVisible (true);
        saves = std::make_unique<bk::SettingsSaves> (settingsFile, *settings,
                                                     [this] (const bk::SettingsWritten& outcome) { saved (outcome); });
        autosave.tick = [this] { saveWhatChanged(); };
        autosave.startTimer (autosaveMs);
    }

    // -----------------------------------------------------------------------
    // The close. The close button, a signal (a logout, a closed terminal,
    // Ctrl-C) or the system ask for it; menus, dialogs and choosers that are
    // open go first, then what the window holds is written. A close that
    // cannot write it says why in the window and asks whether to try again
    // (once the user has freed space or put the cause right), to quit
    // without saving or to keep the window open. While that question waits,
    // the window counts as open: a second start brings it to the front and
    // ends, rather than waiting for a close that waits on the user. A signal
    // that comes while the question waits tries once more and ends either
    // way (a logout does not wait for an answer).
    // -----------------------------------------------------------------------
    void askToClose (bool fromOutside)
    {
        if (ending)
            return;
        // Not opened yet (waiting for another process): nothing to keep.
        if (mainWindow == nullptr || saves == nullptr)
        {
            ending = true;
            quit();
            return;
        }
        if (closeQuestion != nullptr)
        {
            if (fromOutside)
                endAfterOneMoreTry();
            else
                closeQuestion->toFront (true);
            return;
        }
        if (closeUnderWay)
            return;
        closeUnderWay = true;
        closing = true;
        autosave.stopTimer();
        closeOnceNothingModal();
    }

    static StandaloneApp* instance()
    {
        return dynamic_cast<StandaloneApp*> (juce::JUCEApplicationBase::getInstance());
    }

    void closeOnceNothingModal()
    {
        if (ending || ! closeUnderWay)
            return;
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = instance())
                                                 app->closeOnceNothingModal();
                                         });
            return;
        }
        saveAndEnd();
    }

    void saveAndEnd()
    {
        keepWhatTheWindowHolds();
        const auto outcome = saves->saveNow();
        mainWindow->showSaveOutcome (outcome, settingsFile);
        if (outcome.ok())
        {
            ending = true;
            quit();
            return;
        }
        tellNotWritten (outcome);
        closeUnderWay = false;
        // The window is open again, and waits for its user.
        closing = false;
        closeQuestion = bk::makeCloseQuestion (getApplicationName(), outcome, settingsFile);
        const int asked = ++questionsAsked;
        closeQuestion->enterModalState (true,
                                        juce::ModalCallbackFunction::create (
                                            [asked] (int answer)
                                            {
                                                // After the question has gone.
                                                juce::MessageManager::callAsync (
                                                    [asked, answer]
                                                    {
                                                        if (auto* app = instance())
                                                            app->answered (asked, (bk::CloseAnswer) answer);
                                                    });
                                            }),
                                        false);
        tell (bk::closeQuestionTitle (getApplicationName())
              + ": its window asks whether to try again, quit without saving or keep it open");
    }

    void answered (int asked, bk::CloseAnswer answer)
    {
        if (asked != questionsAsked || ending)
            return;
        closeQuestion.reset();
        switch (answer)
        {
            case bk::CloseAnswer::tryAgain:
                closeUnderWay = true;
                closing = true;
                saveAndEnd();
                break;
            case bk::CloseAnswer::quitWithoutSaving:
                tell (getApplicationName() + " quits without saving: what changed since its last save is lost");
                endWithoutSaving = true;
                ending = true;
                closing = true;
                quit();
                break;
            case bk::CloseAnswer::keepOpen:
                autosave.startTimer (autosaveMs);
                break;
        }
    }

    void endAfterOneMoreTry()
    {
        ++questionsAsked;
        closeQuestion.reset();
        closing = true;
        keepWhatTheWindowHolds();
        if (const auto outcome = saves->saveNow(); ! outcome.ok())
        {
            tell (getApplicationName() + " ends without saving: " + outcome.why);
            endWithoutSaving = true;
            setApplicationReturnValue (1);
        }
        ending = true;
        quit();
    }

    // What the window holds goes into the settings: the instrument's state,
    // the window's place and the audio device. The settings object marks
    // itself changed only when a value differs from what it holds; the
    // state, the largest by far, is encoded for it only when its bytes
    // differ from the last kept.
    void keepWhatTheWindowHolds()
    {
        auto& holder = *mainWindow->pluginHolder;
        if (auto* processor = holder.processor.get())
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            if (state != keptState)
            {
                settings->setValue ("filterState", state.toBase64Encoding());
                keptState = std::move (state);
            }
        }
        holder.saveAudioDeviceState();
        settings->setValue ("windowX", mainWindow->getX());
        settings->setValue ("windowY", mainWindow->getY());
    }

    // While the window is open, what changed goes to the disk within
    // autosaveMs, in the background: a machine that stops, a crash or a
    // kill takes at most those seconds away.
    void saveWhatChanged()
    {
        if (ending || closeUnderWay || closeQuestion != nullptr || mainWindow == nullptr)
            return;
        keepWhatTheWindowHolds();
        saves->saveInBackground();
    }

    // How a background write ended: a failure shows in the window (and is
    // told in a line once) until a write goes through.
    void saved (const bk::SettingsWritten& outcome)
    {
        if (mainWindow != nullptr)
            mainWindow->showSaveOutcome (outcome, settingsFile);
        if (! outcome.ok() && outcome.why != toldNotWritten)
            tellNotWritten (outcome);
        else if (outcome.ok() && toldNotWritten.isNotEmpty())
        {
            tell ("The settings were written to " + settingsFile.getFullPathName() + " again");
            toldNotWritten.clear();
        }
    }

    void tellNotWritten (const bk::SettingsWritten& outcome)
    {
        tell ("The settings could not be written to " + settingsFile.getFullPathName() + ": " + outcome.why);
        toldNotWritten = outcome.why;
    }

    struct Autosave final : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    };
    static constexpr int autosaveMs = 3000;

    // Another process of the user's asked this one to show itself (on the
    // claim's thread): the window comes to the front on the message thread,
    // waited for a moment.
    bk::FirstInstance::Answer showFromAnotherProcess()
    {
        if (closing)
            return bk::FirstInstance::Answer::closing;
        struct Outcome
        {
            juce::WaitableEvent done;
            std::atomic<bool> shown { false };
        };
        auto outcome = std::make_shared<Outcome>();
        juce::MessageManager::callAsync (
            [this, outcome]
            {
                if (! closing && mainWindow != nullptr)
                {
                    mainWindow->setMinimised (false);
                    mainWindow->setVisible (true);
                    mainWindow->toFront (true);
                    // The question of a close that could not save, above it.
                    if (closeQuestion != nullptr)
                        closeQuestion->toFront (true);
                    outcome->shown = true;
                }
                outcome->done.signal();
            });
        outcome->done.wait (1500);
        if (outcome->shown)
            return bk::FirstInstance::Answer::shown;
        return closing ? bk::FirstInstance::Answer::closing : bk::FirstInstance::Answer::busy;
    }

    juce::File settingsFile;
    std::unique_ptr<bk::QuitSignals> quitSignals;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<bk::SettingsSaves> saves;
    juce::MemoryBlock keptState; // the state last put into the settings
    Autosave autosave;
    juce::String toldNotWritten; // why the last background write failed, told once
    // The close: under way (saving), its question waiting (asked counts the
    // questions, so an answer to one that went counts for nothing), the end
    // begun, and whether it ends without writing the settings.
    bool closeUnderWay = false, ending = false, endWithoutSaving = false;
    std::unique_ptr<juce::AlertWindow> closeQuestion;
    int questionsAsked = 0;
    // Set once the end has begun; read by the claim's thread.
    std::atomic<bool> closing { false };
    std::unique_ptr<Window> mainWindow;
    std::unique_ptr<bk::FirstInstance> claim;
    juce::uint32 startedMs = 0;
    juce::uint32 lastAskMs = 0;
    bool asked = false;
    // The ask under way on its own thread, and its answer once askDone.
    std::thread asker;
    std::atomic<bool> askDone { false };
    std::atomic<int> lastAnswer { (int) bk::FirstInstance::Answer::none };
    bool toldWaiting = false, gaveUp = false;
    // The message that the other process does not answer, while it shows;
    // openingInstead: it goes because this process opens after all.
    std::unique_ptr<juce::AlertWindow> notAnswering;
    bool openingInstead = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
