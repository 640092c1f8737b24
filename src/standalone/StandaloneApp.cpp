// The Standalone application: JUCE's Standalone window around the
// instrument, with one process per user. The Standalone keeps its pads,
// mixer and audio device in one settings file of the user's, written when
// it closes: two processes would each write their own over the other's. So
// the first one started holds that file, and one started while it runs asks
// it to come to the front and ends, as most desktop applications do. One
// started while the first is closing waits for it to let go, and then opens
// what it saved. One whose first does not answer (stopped, hung) says so
// after a while, and still ends once the first answers. Each of these ends
// is also told in one line on the standard error, for a start from a
// terminal or a session without a window manager, where nothing may show.
#include "base/FirstInstance.h"
#include "model/Documents.h"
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
        // Asks that come from now on are told it is closing: the process
        // that asked waits for the claim.
        closing = true;
        mainWindow = nullptr;
        // Only a process that opened its window holds settings to write.
        if (settingsSaves.save != nullptr)
        {
            settingsSaves.stopTimer();
            saveSettings();
            // Whatever became of that write, the settings object must not
            // write anything its own way when it goes.
            if (settings != nullptr)
                settings->setNeedsToBeSaved (false);
        }
        // Let go once everything is written.
        claim = nullptr;
    }

    void systemRequestedQuit() override
    {
        closing = true;
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    // The settings as the settings object writes them: a value that holds
    // XML is kept as an element, any other as text.
    static juce::String settingsText (juce::PropertiesFile& kept)
    {
        juce::XmlElement doc ("PROPERTIES");
        const auto& all = kept.getAllProperties();
        for (int i = 0; i < all.size(); ++i)
        {
            auto* e = doc.createNewChildElement ("VALUE");
            e->setAttribute ("name", all.getAllKeys()[i]);
            if (auto element = juce::parseXML (all.getAllValues()[i]))
                e->addChildElement (element.release());
            else
                e->setAttribute ("val", all.getAllValues()[i]);
        }
        return doc.toString();
    }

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

    // Writes the settings when something changed since they were last
    // written: through a link to where it leads, into a device or a pipe in
    // place, a file through a hidden one renamed into place.
    void saveSettings()
    {
        if (settings == nullptr || ! settings->needsToBeSaved())
            return;
        const bool written = bk::writeTextAtomically (settingsText (*settings), settingsFile);
        if (written)
            settings->setNeedsToBeSaved (false);
        else if (settingsWritten)
            std::fprintf (stderr, "The settings could not be written to %s\n", settingsFile.getFullPathName().toRawUTF8());
        settingsWritten = written;
    }

    // What changed while the window is open is written within a few
    // seconds, so a machine that stops does not take it away.
    struct SettingsSaves final : juce::Timer
    {
        std::function<void()> save;
        void timerCallback() override { save(); }
    };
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

    // JUCE's window, which says when its close button starts the end: from
    // then on this process does not show itself to another one.
    struct Window final : juce::StandaloneFilterWindow
    {
        Window (const juce::String& title, juce::PropertySet* keptSettings, std::atomic<bool>& closingFlag)
            : juce::StandaloneFilterWindow (
                title,
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                keptSettings, false),
              closing (closingFlag)
        {
        }

        void closeButtonPressed() override
        {
            closing = true;
            juce::StandaloneFilterWindow::closeButtonPressed();
        }

        // The Options button.
        void buttonClicked (juce::Button*) override { bk::showStandaloneOptions (*this); }

        std::atomic<bool>& closing;
    };

    void openWindow()
    {
        settings = readSettings();
        mainWindow = std::make_unique<Window> (getApplicationName(), settings.get(), closing);
        mainWindow->setVisible (true);
        settingsSaves.save = [this] { saveSettings(); };
        settingsSaves.startTimer (3000);
    }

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
    std::unique_ptr<juce::PropertiesFile> settings;
    SettingsSaves settingsSaves;
    bool settingsWritten = true; // the last write went through: a failure is told once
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
