// The Standalone application: JUCE's Standalone window around the
// instrument, with one process per user. The Standalone keeps its pads,
// mixer and audio device in one settings file of the user's, written when
// it closes: two processes would each write their own over the other's. So
// the first one started holds that file, and one started while it runs asks
// it to come to the front and ends, as most desktop applications do. One
// started while the first is closing waits for it to let go, and then opens
// what it saved.
#include "base/FirstInstance.h"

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
#include <memory>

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
        appProperties.setStorageParameters (options);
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
        // Asks that come from now on are told it is closing: the process
        // that asked waits for the claim.
        closing = true;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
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
    // How long a process started while another holds the settings waits for
    // it to show itself or to let go, and how often it asks again.
    static constexpr juce::uint32 giveUpAfterMs = 30000;
    static constexpr juce::uint32 askAgainMs = 3000;
    static constexpr int askTimeoutMs = 2000;

    void tryToOpen()
    {
        claim = bk::FirstInstance::claim (settingsFile, [this] { return showFromAnotherProcess(); });
        if (claim != nullptr)
        {
            stopTimer();
            openWindow();
            return;
        }

        const auto now = juce::Time::getMillisecondCounter();
        if (! asked || now - lastAskMs >= askAgainMs)
        {
            asked = true;
            lastAskMs = now;
            if (bk::FirstInstance::askToShow (settingsFile, askTimeoutMs) == bk::FirstInstance::Answer::shown)
            {
                quit();
                return;
            }
        }
        // Closing, or not answering yet: it lets go of the settings once
        // they are written.
        if (juce::Time::getMillisecondCounter() - startedMs >= giveUpAfterMs)
        {
            stopTimer();
            juce::AlertWindow::showMessageBoxAsync (
                juce::MessageBoxIconType::WarningIcon, getApplicationName(),
                getApplicationName() + " is already open, but it does not answer. Close it, then start "
                    + getApplicationName() + " again.",
                "OK", nullptr, juce::ModalCallbackFunction::create ([] (int) { quit(); }));
            return;
        }
        startTimer (100);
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
        Window (const juce::String& title, juce::PropertySet* settings, std::atomic<bool>& closingFlag)
            : juce::StandaloneFilterWindow (
                title,
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings, false),
              closing (closingFlag)
        {
        }

        void closeButtonPressed() override
        {
            closing = true;
            juce::StandaloneFilterWindow::closeButtonPressed();
        }

        std::atomic<bool>& closing;
    };

    void openWindow()
    {
        mainWindow = std::make_unique<Window> (getApplicationName(), appProperties.getUserSettings(), closing);
        mainWindow->setVisible (true);
    }

    // Another process of the user's asked this one to show itself (on the
    // claim's thread): the window comes to the front on the message thread,
    // waited for a moment.
    bool showFromAnotherProcess()
    {
        if (closing)
            return false;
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
        return outcome->shown;
    }

    juce::File settingsFile;
    juce::ApplicationProperties appProperties;
    // Set once the end has begun; read by the claim's thread.
    std::atomic<bool> closing { false };
    std::unique_ptr<Window> mainWindow;
    std::unique_ptr<bk::FirstInstance> claim;
    juce::uint32 startedMs = 0;
    juce::uint32 lastAskMs = 0;
    bool asked = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
