// bk_plugin_sweep: loads every installed plug-in the insert slots can host,
// one at a time and each in a process of its own, into insert slot 1 through
// the instrument's own rack, opens its window as the mix page does, runs audio
// through it, closes the window and removes the plug-in; then prints a table
// of what happened to each. With --rounds N each plug-in's process does that
// N times over (add, open, close, remove), as a user trying plug-ins on the
// mix page does, and the memory it keeps after each round is reported.
//
//   bk_plugin_sweep [--seconds S] [--timeout S] [--only TEXT] [--jobs N] [--plugin-mode]
//                   [--rounds N [--window-only [--bare-editor]]] [--cores DIR]
//
// Needs a display (run it under xvfb-run on a machine without one). Runs with
// a private user folder: the scan's plug-in list and crash marker never touch
// the real one.
#include "engine/InsertRack.h"
#include "base/Paths.h"
#include "pages/HostedPluginWindow.h"
#include "ResidentMemory.h"
#include "WindowManagerAtoms.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const char* const usageText =
    "usage: bk_plugin_sweep [options]\n"
    "\n"
    "Scans the installed VST3 and LV2 plug-ins as the instrument's plug-in scan does,\n"
    "then loads each one in a process of its own into insert slot 1, opens its window,\n"
    "runs audio through it, closes the window and removes it, and prints one line per\n"
    "plug-in: ok (with its own window or generic controls), refused (with the reason),\n"
    "crashed (with the signal; the end of its output follows its progress line) or hung\n"
    "(still running after the timeout: it is sent SIGQUIT, which leaves a core where\n"
    "cores are kept, then killed), then the counts, the reasons\n"
    "grouped and the names of those that crashed or hung. The table and summary go to\n"
    "standard output, the progress to standard error. Exits with 3 when any plug-in\n"
    "crashed or hung, in the sweep or in the scan before it.\n"
    "Needs a display; run it under xvfb-run where there is none.\n"
    "\n"
    "options:\n"
    "  --seconds S   how long audio runs with the window open (default 1)\n"
    "  --timeout S   a plug-in that takes longer than this in all counts as hung (default 60)\n"
    "  --only TEXT   only plug-ins whose name or identifier contains TEXT\n"
    "  --jobs N      plug-ins tried at once (default 1)\n"
    "  --times K     each plug-in is tried K times, each time in a new process (default 1),\n"
    "                to catch a crash that comes only now and then\n"
    "  --plugin-mode run each plug-in as inside a host (the instrument as a plug-in: JUCE\n"
    "                then neither sets up Xlib for threads nor installs its X error\n"
    "                handler); by default they run as in the Standalone instrument\n"
    "  --rounds N    the rounds mode, over the plug-ins the slots offer (stereo in and out):\n"
    "                each plug-in's process runs N rounds (2 or more) of\n"
    "                add to slot 1, open its window as the mix page does, wait --seconds,\n"
    "                close the window, remove the plug-in (clear the slot), with audio\n"
    "                running all along; a plug-in that hangs or crashes in a later round\n"
    "                is listed with the round and step. The process's resident memory is\n"
    "                taken after each round: the table gives it per round and the growth\n"
    "                per round (the median of rounds 2 to N; round 1 pays for first\n"
    "                loads), with the heap in use as malloc counts it beside it, and the\n"
    "                summary the median over all plug-ins and the largest.\n"
    "                --timeout then counts per round (default 30 s a round)\n"
    "  --window-only with --rounds: the plug-in is added once and stays; each round only\n"
    "                opens and closes its window\n"
    "  --bare-editor with --window-only: the window is a plain JUCE window holding the\n"
    "                plug-in's editor as JUCE makes it, not the mix page's window (nor\n"
    "                what that does around the editor: X errors handled, the window's\n"
    "                libraries kept loaded); to tell what JUCE's editor keeps from ours\n"
    "  --cores DIR   the folder the plug-ins' processes run in (default: the current\n"
    "                one). Their core file limit is raised to the most allowed, so a\n"
    "                crash leaves a core where /proc/sys/kernel/core_pattern says (a\n"
    "                pattern without a folder puts it in DIR); the table names it\n"
    "  --help        show this text\n";

constexpr const char* resultTag = "BK-SWEEP-RESULT ";
// The rounds mode's progress: "<round> <step>" as each step starts, and
// "<round> <resident KB> <heap in use KB>" after each round.
constexpr const char* stepTag = "BK-SWEEP-STEP ";
constexpr const char* roundTag = "BK-SWEEP-ROUND ";

// --------------------------------------------------------------------------
// The child: one plug-in in slot 1.

// Stands in for the host's audio thread: a block every block's length, under
// the render lock, through the rack.
class AudioRunner : public juce::Thread
{
public:
    AudioRunner (bk::InsertRack& r, const juce::CriticalSection& l, double rate, int block)
        : juce::Thread ("sweep audio"), rack (r), lock (l), sampleRate (rate), buffer (2, block)
    {
    }

    ~AudioRunner() override { stopThread (5000); }

    void run() override
    {
        const auto blockMs = 1000.0 * buffer.getNumSamples() / sampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();
        double phase = 0;
        while (! threadShouldExit())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = 0.25f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            {
                const juce::ScopedLock render (lock);
                rack.process (buffer);
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        nonFinite = true;
            ++blocks;

            next += blockMs;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::wait ((int) wait);
        }
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> nonFinite { false };

private:
    bk::InsertRack& rack;
    const juce::CriticalSection& lock;
    double sampleRate;
    juce::AudioBuffer<float> buffer;
};

void report (const juce::String& text)
{
    std::cout << resultTag << text << std::endl;
}

// Runs the message loop for a while (the plug-in's window and its timers).
void pump (double ms)
{
    auto done = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay ((int) ms, [done] {
        *done = true;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    jassert (*done);
}

juce::JUCEApplicationBase* noApplication() { return nullptr; }

// What a child runs with in either mode: JUCE set up as the mode asks, and
// the rack with its list read, prepared for the sweep's audio.
struct Child
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    explicit Child (bool pluginMode) : modeSet (setMode (pluginMode))
    {
        rack->waitForKnownList();
        types = rack->knownPlugins.getTypes();
        rack->prepare (rate, block);
    }

    // The plug-in the list holds at `index`; null, after saying so, when none.
    const juce::PluginDescription* type (int index) const
    {
        if (! juce::isPositiveAndBelow (index, types.size()))
        {
            report ("refused\tno plug-in " + juce::String (index) + " in the list");
            return nullptr;
        }
        std::cerr << "plug-in " << index << ": " << types.getReference (index).name << std::endl;
        return &types.getReference (index);
    }

    // The Standalone instrument is a JUCE application: JUCE then sets Xlib
    // up for threads and ignores X errors. A plug-in lives with its host's.
    static bool setMode (bool pluginMode)
    {
        if (pluginMode)
            bk::tools::provideWindowManagerAtoms();
        else
            juce::JUCEApplicationBase::createInstance = &noApplication;
        return pluginMode;
    }

    const bool modeSet;
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::CriticalSection renderLock;
    std::unique_ptr<bk::InsertRack> rack = std::make_unique<bk::InsertRack> (renderLock);
    juce::Array<juce::PluginDescription> types;
};

// How a child's run ended, as both modes report it; `ran` says how much ran.
void reportRun (bool ownWindow, const juce::String& windowProblem, bool nonFinite, const juce::String& ran)
{
    // The detail before any parenthesis is what the summary groups by.
    const juce::String window = ownWindow ? "its own window" : "generic controls, it has no window of its own";
    if (windowProblem.isNotEmpty())
        report ("refused\tits own window did not open: the window showed its controls instead" + ran);
    else if (nonFinite)
        report ("ok\t" + window + ", but the output held values that are not numbers" + ran);
    else
        report ("ok\t" + window + ran);
}

int runOne (int index, double seconds, bool pluginMode)
{
    Child child (pluginMode);
    auto& rack = child.rack;
    const auto* type = child.type (index);
    if (type == nullptr)
        return 0;

    juce::String error;
    if (! rack->setSlot (0, *type, error))
    {
        report ("refused\t" + error);
        return 0;
    }

    AudioRunner audio (*rack, child.renderLock, Child::rate, Child::block);
    audio.startThread (juce::Thread::Priority::high);

    juce::String windowProblem;
    bool ownWindow = false;
    {
        auto window = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
        windowProblem = window->getProblem();
        ownWindow = dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()) == nullptr;
        pump (seconds * 1000.0);
        window.reset();
    }
    pump (100);

    audio.stopThread (5000);
    rack->clearSlot (0);
    pump (200);

    reportRun (ownWindow, windowProblem, audio.nonFinite.load(), " (" + juce::String (audio.blocks.load()) + " blocks of audio)");
    return 0;
}

struct RoundsOptions
{
    int rounds = 0;          // 0: the single load of the plain sweep
    bool windowOnly = false; // the plug-in stays; only its window comes and goes
    bool bareEditor = false; // the editor in a plain JUCE window
};

void step (int round, const char* what)
{
    std::cout << stepTag << round << " " << what << std::endl;
}

// The plug-in's editor as JUCE makes it, in a plain window of JUCE's: what
// the mix page's window adds is left out.
class BareEditorWindow : public juce::DocumentWindow
{
public:
    explicit BareEditorWindow (juce::AudioPluginInstance& instance)
        : juce::DocumentWindow (instance.getName(), juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
        if (auto* editor = instance.createEditorIfNeeded())
            setContentOwned (editor, true);
        else
            setContentOwned (new juce::GenericAudioProcessorEditor (instance), true);
        centreWithSize (juce::jmax (getWidth(), 280), juce::jmax (getHeight(), 160));
        setVisible (true);
    }

    ~BareEditorWindow() override { clearContentComponent(); }
};

// The rounds mode: add, open, close, remove, `rounds` times in one process,
// with audio running all along.
int runRounds (int index, double seconds, bool pluginMode, const RoundsOptions& options)
{
    Child child (pluginMode);
    auto& rack = child.rack;
    const auto* type = child.type (index);
    if (type == nullptr)
        return 0;

    AudioRunner audio (*rack, child.renderLock, Child::rate, Child::block);
    audio.startThread (juce::Thread::Priority::high);

    bool ownWindow = false;
    juce::String windowProblem;
    for (int round = 1; round <= options.rounds; ++round)
    {
        if (! options.windowOnly || round == 1)
        {
            step (round, "add");
            juce::String error;
            if (! rack->setSlot (0, *type, error))
            {
                audio.stopThread (5000);
                report ("refused\t" + error + (round > 1 ? " (in round " + juce::String (round) + ")" : juce::String()));
                return 0;
            }
        }

        step (round, "open");
        {
            std::unique_ptr<juce::DocumentWindow> window;
            if (options.bareEditor)
            {
                window = std::make_unique<BareEditorWindow> (*rack->getInstance (0));
            }
            else
            {
                auto hosted = std::make_unique<HostedPluginWindow> (rack->getInstance (0));
                if (windowProblem.isEmpty())
                    windowProblem = hosted->getProblem();
                window = std::move (hosted);
            }
            ownWindow = dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()) == nullptr;
            pump (seconds * 1000.0);
            step (round, "close");
            window.reset();
        }
        pump (100);

        if (! options.windowOnly)
        {
            step (round, "remove");
            rack->clearSlot (0);
            pump (200);
        }
        const auto heap = mallinfo2();
        std::cout << roundTag << round << " " << residentKb() << " " << (long) (heap.uordblks + heap.hblkhd) / 1024
                  << std::endl;
    }

    step (options.rounds, "end");
    audio.stopThread (5000);
    rack->clearSlot (0);
    pump (200);

    const auto ran = " (" + juce::String (options.rounds) + " rounds, " + juce::String (audio.blocks.load())
                     + " blocks of audio)";
    reportRun (ownWindow, windowProblem, audio.nonFinite.load(), ran);
    return 0;
}

// The scan, in a child of its own as well: a plug-in that takes the scan
// down is listed in the crash marker, and the next scan passes over it.
int runScan()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::CriticalSection renderLock;
    bk::InsertRack rack (renderLock);
    rack.waitForKnownList();
    rack.scanAllFormats ({}, [] (int count) {
        std::cout << resultTag << count << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

// --------------------------------------------------------------------------
// The parent.

struct ChildResult
{
    juce::String outcome; // ok, refused, crashed, hung
    juce::String detail;
    juce::String log;     // what the child printed
    // The rounds mode: resident memory after each round finished, in KB, and
    // where the child was last ("round 3 open").
    std::vector<long> residentKb;
    std::vector<long> heapKb;
    juce::String lastStep;
};

// The folder children run in, and so where a core pattern without a folder
// puts their cores.
std::string childFolder;

// Where the core of a process that dumped one is, or why it cannot be told.
juce::String findCore (pid_t pid)
{
    const auto pattern = juce::File ("/proc/sys/kernel/core_pattern").loadFileAsString().trim();
    if (pattern.startsWithChar ('|'))
        return "handed to " + pattern.substring (1).upToFirstOccurrenceOf (" ", false, false);
    const juce::File cwd (childFolder.empty() ? juce::File::getCurrentWorkingDirectory().getFullPathName() : juce::String (childFolder));
    const auto full = juce::File::isAbsolutePath (pattern) ? juce::File (pattern) : cwd.getChildFile (pattern);
    // The name as a wildcard: the pid filled in, every other field unknown.
    juce::String wildcard;
    const auto name = full.getFileName();
    bool hasPid = false;
    for (int i = 0; i < name.length(); ++i)
    {
        if (name[i] != '%' || i + 1 >= name.length())
        {
            wildcard << juce::String::charToString (name[i]);
            continue;
        }
        const auto field = name[++i];
        if (field == 'p')
        {
            wildcard << juce::String (pid);
            hasPid = true;
        }
        else if (field == '%')
            wildcard << "%";
        else if (! wildcard.endsWithChar ('*'))
            wildcard << "*";
    }
    const auto usesPid = juce::File ("/proc/sys/kernel/core_uses_pid").loadFileAsString().trim() == "1";
    if (! hasPid && usesPid)
        wildcard << "." << juce::String (pid);
    static std::mutex renaming;
    const std::lock_guard<std::mutex> l (renaming);
    const auto found = full.getParentDirectory().findChildFiles (juce::File::findFiles, false, wildcard);
    if (found.isEmpty())
        return "none found at " + full.getParentDirectory().getChildFile (wildcard).getFullPathName();
    if (hasPid || usesPid)
        return found.getFirst().getFullPathName();
    // One name for every core: the next crash would overwrite it.
    const auto kept = found.getFirst().getSiblingFile (found.getFirst().getFileName() + "." + juce::String (pid));
    found.getFirst().moveFileTo (kept);
    return kept.getFullPathName();
}

// The median growth from one round to the next, rounds 2 on (round 1 pays
// for what a first load sets up once), in KB; 0 with fewer than 2 rounds.
double medianGrowthKb (const std::vector<long>& kb)
{
    std::vector<double> growth;
    for (size_t i = 1; i < kb.size(); ++i)
        growth.push_back ((double) (kb[i] - kb[i - 1]));
    if (growth.empty())
        return 0.0;
    std::sort (growth.begin(), growth.end());
    const auto n = growth.size();
    return n % 2 == 1 ? growth[n / 2] : 0.5 * (growth[n / 2 - 1] + growth[n / 2]);
}

juce::String megabytes (double kb, int decimals = 1)
{
    return juce::String (kb / 1024.0, decimals);
}

ChildResult runChild (const std::vector<std::string>& args, double timeoutSeconds)
{
    juce::StringArray command;
    command.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    for (const auto& a : args)
        command.add (a);

    // Output goes to a file, so a child that writes a lot never blocks on a
    // pipe. Each child's file is made here, under a name no other worker can
    // be given (the workers start children at the same moment: a name merely
    // picked at random and checked could be picked twice, and two children
    // would write into one file).
    std::string logPath = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("bk-plugin-sweep-XXXXXX.log")
                              .getFullPathName()
                              .toStdString();
    const int logFd = mkostemps (logPath.data(), 4, O_CLOEXEC);
    if (logFd < 0)
    {
        ChildResult failed;
        failed.outcome = "crashed";
        failed.detail = "could not make its log file";
        return failed;
    }
    const juce::File logFile (logPath);

    // Everything the child needs is made before the fork: other threads of
    // the sweep run meanwhile, and the child only duplicates and execs.
    std::vector<std::string> owned;
    for (const auto& c : command)
        owned.push_back (c.toStdString());
    std::vector<char*> argv;
    for (auto& s : owned)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const pid_t pid = fork();
    if (pid == 0)
    {
        if (! childFolder.empty() && chdir (childFolder.c_str()) != 0)
            _exit (126);
        // A sweep started in the background of a shell ignores SIGQUIT, and
        // so would its children: a hung child is to dump its core on it.
        signal (SIGQUIT, SIG_DFL);
        dup2 (logFd, 1);
        dup2 (logFd, 2);
        execv (argv[0], argv.data());
        _exit (127);
    }
    ::close (logFd);

    ChildResult result;
    if (pid < 0)
    {
        logFile.deleteFile();
        result.outcome = "crashed";
        result.detail = "could not start a process";
        return result;
    }

    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    bool hung = false;
    for (;;)
    {
        const auto r = waitpid (pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > timeoutSeconds)
        {
            hung = true;
            // SIGQUIT first: a process that dumps core on it leaves the stacks
            // it hung in. One that does not end at once is killed.
            kill (pid, SIGQUIT);
            bool ended = false;
            for (int i = 0; i < 500 && ! (ended = waitpid (pid, &status, WNOHANG) == pid); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            if (! ended)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    result.log = logFile.loadFileAsString();
    logFile.deleteFile();

    juce::String line;
    for (const auto& l : juce::StringArray::fromLines (result.log))
    {
        if (l.startsWith (resultTag))
            line = l.fromFirstOccurrenceOf (resultTag, false, false);
        else if (l.startsWith (stepTag))
            result.lastStep = "round " + l.fromFirstOccurrenceOf (stepTag, false, false).trim();
        else if (l.startsWith (roundTag))
        {
            const auto fields = juce::StringArray::fromTokens (l.fromFirstOccurrenceOf (roundTag, false, false), " ", "");
            if (fields.size() == 3)
            {
                result.residentKb.push_back (fields[1].getLargeIntValue());
                result.heapKb.push_back (fields[2].getLargeIntValue());
            }
        }
    }
    const auto where = result.lastStep.isNotEmpty() && line.isEmpty() ? ", in " + result.lastStep : juce::String();

    if (hung)
    {
        result.outcome = "hung";
        result.detail = "still running after " + juce::String (timeoutSeconds) + " s" + where;
        if (WIFSIGNALED (status) && WCOREDUMP (status))
            result.detail << "; core: " << findCore (pid);
    }
    else if (WIFSIGNALED (status))
    {
        result.outcome = "crashed";
        result.detail = juce::String ("signal ") + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")" + where;
        // A plug-in that ran to the end and then took its process down as it
        // ended (its libraries' or windows' last clean-up) says so.
        if (line.isNotEmpty())
            result.detail << ", as its process ended after it reported: " << line.replaceCharacter ('\t', ' ');
        result.detail << "; core: " << (WCOREDUMP (status) ? findCore (pid) : juce::String ("none dumped (see ulimit -c)"));
    }
    else if (line.isEmpty())
    {
        result.outcome = "crashed";
        result.detail = "exited with status " + juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1)
                        + " before it reported";
    }
    else
    {
        result.outcome = line.upToFirstOccurrenceOf ("\t", false, false);
        result.detail = line.fromFirstOccurrenceOf ("\t", false, false);
    }
    return result;
}

// The end of what a child printed, indented under its line.
std::string lastLines (const juce::String& log, int count)
{
    auto lines = juce::StringArray::fromLines (log.trimEnd());
    lines.removeEmptyStrings();
    lines.removeRange (0, lines.size() - count);
    std::string text;
    for (const auto& l : lines)
        text += "    | " + l.toStdString() + "\n";
    return text;
}

// A private user folder for the sweep and its children.
juce::File makePrivateHome()
{
    std::string pattern = "/tmp/bk-plugin-sweep-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        return {};
    const juce::File home (pattern);
    home.getChildFile ("config").createDirectory();
    // The plug-ins the user installed in their own folders are swept as well.
    if (const char* realHome = std::getenv ("HOME"))
        for (const char* folder : { ".lv2", ".vst3" })
            if (const auto f = juce::File (realHome).getChildFile (folder); f.isDirectory())
                f.createSymbolicLink (home.getChildFile (folder), false);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    return home;
}

int runSweep (double seconds, double timeout, const juce::String& only, int jobs, int times, bool pluginMode,
              const RoundsOptions& roundsOptions)
{
    const bool rounds = roundsOptions.rounds > 0;
    // Crashes leave cores: the children may dump as much as this process may.
    rlimit core {};
    if (getrlimit (RLIMIT_CORE, &core) == 0)
    {
        core.rlim_cur = core.rlim_max;
        setrlimit (RLIMIT_CORE, &core);
    }
    {
        const auto pattern = juce::File ("/proc/sys/kernel/core_pattern").loadFileAsString().trim();
        std::cerr << "cores: " << (core.rlim_max == 0 ? juce::String ("off (the core file limit is 0)") : pattern)
                  << (juce::File::isAbsolutePath (pattern) || pattern.startsWithChar ('|')
                          ? juce::String()
                          : " in " + juce::String (childFolder.empty() ? juce::File::getCurrentWorkingDirectory().getFullPathName() : juce::String (childFolder)))
                  << "\n";
    }

    const auto home = makePrivateHome();
    if (home == juce::File())
    {
        std::cerr << "bk_plugin_sweep: no private folder could be made\n";
        return 1;
    }

    // Scan; a scan that dies is run again and passes over what killed it.
    int scans = 0;
    for (;; ++scans)
    {
        const auto r = runChild ({ "--scan" }, 1200.0);
        if (r.outcome != "crashed" && r.outcome != "hung")
        {
            std::cerr << "scan: " << r.outcome << " plug-in types\n";
            break;
        }
        std::cerr << "scan " << scans + 1 << " " << r.outcome << " (" << r.detail << "); scanning again\n";
        if (scans > 50)
        {
            std::cerr << "bk_plugin_sweep: the scan keeps failing\n";
            return 1;
        }
    }

    juce::Array<juce::PluginDescription> types;
    juce::StringArray blocked;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        juce::CriticalSection lock;
        bk::InsertRack rack (lock);
        rack.waitForKnownList();
        types = rack.knownPlugins.getTypes();
        blocked = rack.knownPlugins.getBlacklistedFiles();
    }

    struct Row
    {
        juce::PluginDescription type;
        int index;
        ChildResult result;
    };
    std::vector<Row> rows;
    int notInserts = 0;
    for (int i = 0; i < types.size(); ++i)
        if (only.isEmpty() || types[i].name.containsIgnoreCase (only) || types[i].fileOrIdentifier.containsIgnoreCase (only))
        {
            // The rounds mode tries what the slots' menus offer.
            if (rounds && ! bk::InsertRack::isAudioInsert (types[i]))
                ++notInserts;
            else
                for (int t = 0; t < times; ++t)
                    rows.push_back ({ types[i], i, {} });
        }

    std::atomic<size_t> nextRow { 0 };
    std::mutex printing;
    auto worker = [&] {
        for (size_t r; (r = nextRow++) < rows.size();)
        {
            auto& row = rows[r];
            std::vector<std::string> args { "--one", std::to_string (row.index), "--seconds", std::to_string (seconds) };
            if (pluginMode)
                args.push_back ("--plugin-mode");
            if (rounds)
            {
                args.insert (args.end(), { "--rounds", std::to_string (roundsOptions.rounds) });
                if (roundsOptions.windowOnly)
                    args.push_back ("--window-only");
                if (roundsOptions.bareEditor)
                    args.push_back ("--bare-editor");
            }
            row.result = runChild (args, timeout);
            const std::lock_guard<std::mutex> l (printing);
            std::cerr << "[" << r + 1 << "/" << rows.size() << "] " << row.type.pluginFormatName << "  " << row.type.name
                      << ": " << row.result.outcome << "  " << row.result.detail;
            if (rounds && row.result.residentKb.size() > 1)
                std::cerr << "  [" << megabytes (medianGrowthKb (row.result.residentKb), 2) << " MB a round]";
            std::cerr << "\n";
            if (row.result.outcome == "crashed" || row.result.outcome == "hung")
                std::cerr << lastLines (row.result.log, 20);
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < std::max (1, jobs); ++j)
        threads.emplace_back (worker);
    for (auto& t : threads)
        t.join();

    std::map<juce::String, int> counts;
    std::map<juce::String, std::map<juce::String, int>> details; // outcome -> detail -> count
    for (const auto& row : rows)
    {
        ++counts[row.result.outcome];
        ++details[row.result.outcome][row.result.detail.upToFirstOccurrenceOf (" (", false, false).trim()];
    }

    std::cout << "format\tplug-in\tidentifier\toutcome\tdetail"
              << (rounds ? "\trounds done\tresident MB after each round\tgrowth MB a round\theap growth MB a round" : "") << "\n";
    for (const auto& row : rows)
    {
        std::cout << row.type.pluginFormatName << "\t" << row.type.name << "\t" << row.type.fileOrIdentifier << "\t"
                  << row.result.outcome << "\t" << row.result.detail;
        if (rounds)
        {
            juce::StringArray mb;
            for (auto kb : row.result.residentKb)
                mb.add (megabytes ((double) kb));
            std::cout << "\t" << row.result.residentKb.size() << "\t" << mb.joinIntoString (" ") << "\t"
                      << (row.result.residentKb.size() > 1 ? megabytes (medianGrowthKb (row.result.residentKb), 2) : "-") << "\t"
                      << (row.result.heapKb.size() > 1 ? megabytes (medianGrowthKb (row.result.heapKb), 2) : "-");
        }
        std::cout << "\n";
    }
    for (const auto& id : blocked)
        std::cout << "?\t?\t" << id << "\tcrashed\tthe scan crashed on it\n";

    // The summary: the counts, the reasons grouped, and the names of those
    // that crashed or hung.
    std::cout << "\n" << rows.size() << " plug-ins:";
    for (const auto* outcome : { "ok", "refused", "crashed", "hung" })
        std::cout << " " << counts[outcome] << " " << outcome << (std::strcmp (outcome, "hung") == 0 ? "" : ",");
    std::cout << "; " << blocked.size() << " crashed the scan";
    if (rounds)
        std::cout << "; " << notInserts << " not tried (not stereo in and out: the slots do not offer them)";
    std::cout << "\n";
    for (const auto* outcome : { "ok", "refused" })
        for (const auto& [detail, n] : details[outcome])
            std::cout << "  " << outcome << "\t" << n << "\t" << detail << "\n";
    for (const auto& row : rows)
        if (row.result.outcome == "crashed" || row.result.outcome == "hung")
            std::cout << "  " << row.result.outcome << "\t" << row.type.name << "\t" << row.result.detail << "\n";

    // The rounds mode: memory kept per round, over the plug-ins that finished
    // at least two rounds.
    if (rounds)
    {
        std::vector<std::pair<double, const Row*>> growth;
        for (const auto& row : rows)
            if (row.result.residentKb.size() > 1)
                growth.emplace_back (medianGrowthKb (row.result.residentKb), &row);
        std::sort (growth.begin(), growth.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        if (! growth.empty())
        {
            std::vector<long> medians;
            for (const auto& g : growth)
                medians.push_back ((long) g.first);
            std::sort (medians.begin(), medians.end());
            const auto n = medians.size();
            const auto median = n % 2 == 1 ? (double) medians[n / 2] : 0.5 * (double) (medians[n / 2 - 1] + medians[n / 2]);
            std::cout << "  memory\t" << growth.size() << " plug-ins ran 2 rounds or more: resident memory grew by a median of "
                      << megabytes (median, 2) << " MB a round (each plug-in's median of rounds 2 on); the largest:\n";
            for (size_t i = 0; i < std::min<size_t> (10, growth.size()); ++i)
                std::cout << "  memory\t" << growth[i].second->type.name << "\t" << megabytes (growth[i].first, 2)
                          << " MB a round, heap in use " << megabytes (medianGrowthKb (growth[i].second->result.heapKb), 2)
                          << " MB a round\n";
        }
    }

    std::error_code ec;
    std::filesystem::remove_all (home.getFullPathName().toStdString(), ec);
    return counts["crashed"] + counts["hung"] + blocked.size() > 0 ? 3 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 1.0, timeout = 60.0;
    int jobs = 1, one = -1, times = 1;
    bool scan = false, pluginMode = false, timeoutGiven = false;
    RoundsOptions roundsOptions;
    juce::String only;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help")
        {
            std::cout << usageText;
            return 0;
        }
        if (a == "--seconds" && hasValue)
            seconds = std::atof (argv[++i]);
        else if (a == "--timeout" && hasValue)
        {
            timeout = std::atof (argv[++i]);
            timeoutGiven = true;
        }
        else if (a == "--rounds" && hasValue)
            roundsOptions.rounds = std::atoi (argv[++i]);
        else if (a == "--window-only")
            roundsOptions.windowOnly = true;
        else if (a == "--bare-editor")
            roundsOptions.bareEditor = true;
        else if (a == "--cores" && hasValue)
        {
            const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
            if (! folder.createDirectory())
            {
                std::cerr << "bk_plugin_sweep: cannot make " << folder.getFullPathName() << "\n";
                return 2;
            }
            childFolder = folder.getFullPathName().toStdString();
        }
        else if (a == "--only" && hasValue)
            only = argv[++i];
        else if (a == "--jobs" && hasValue)
            jobs = std::atoi (argv[++i]);
        else if (a == "--times" && hasValue)
            times = std::atoi (argv[++i]);
        else if (a == "--one" && hasValue)
            one = std::atoi (argv[++i]);
        else if (a == "--scan")
            scan = true;
        else if (a == "--plugin-mode")
            pluginMode = true;
        else
        {
            std::cerr << usageText;
            return 2;
        }
    }
    seconds = juce::jlimit (0.1, 600.0, seconds);
    if ((roundsOptions.rounds != 0 && roundsOptions.rounds < 2) || (roundsOptions.rounds == 0 && roundsOptions.windowOnly)
        || (roundsOptions.bareEditor && ! roundsOptions.windowOnly))
    {
        std::cerr << usageText;
        return 2;
    }
    if (roundsOptions.rounds > 0)
        timeout = (timeoutGiven ? timeout : 30.0) * roundsOptions.rounds;

    if (scan)
        return runScan();
    if (one >= 0)
        return roundsOptions.rounds > 0 ? runRounds (one, seconds, pluginMode, roundsOptions) : runOne (one, seconds, pluginMode);
    return runSweep (seconds, timeout, only, jobs, juce::jmax (1, times), pluginMode, roundsOptions);
}
