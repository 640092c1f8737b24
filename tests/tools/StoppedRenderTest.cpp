// A render stopped at any moment, by Ctrl-C, SIGTERM, SIGHUP or kill -9,
// leaves every name of its file holding the earlier file or the new render
// whole, and nothing beside it. The built headless host is stopped at each
// step of its write (its test hook holds it there until the signal comes).
#include "support/CaseNames.h"
#include "support/PipesAndNodes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto timeLimit = std::chrono::minutes (2);
constexpr size_t copyBlock = 256 * 1024; // what the final copy into a file of several names moves at a time

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
        return {};
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The host, its errors read as they come.
class Host
{
public:
    Host (const juce::StringArray& args, const char* pauseAt)
    {
        int errors[2];
        if (::pipe2 (errors, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words { BK_HEADLESS_HOST };
        for (const auto& a : args)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "BK_HEADLESS_PAUSE_AT=", 21) != 0)
                environment.emplace_back (*e);
        if (pauseAt != nullptr)
            environment.push_back (std::string ("BK_HEADLESS_PAUSE_AT=") + pauseAt);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, errors[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The stop signals as a shell leaves them to a program it starts,
        // whatever this process does with them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t stops, none;
        sigemptyset (&stops);
        sigemptyset (&none);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&stops, signal);
        posix_spawnattr_setsigdefault (&attributes, &stops);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn (&pid, BK_HEADLESS_HOST, &actions, &attributes, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        ::close (errors[1]);
        err = errors[0];
        if (pid > 0)
            ended = (int) ::syscall (SYS_pidfd_open, pid, 0);
    }

    ~Host()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        if (err >= 0)
            ::close (err);
        if (ended >= 0)
            ::close (ended);
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    bool started() const { return pid > 0 && ended >= 0; }

    // Reads its errors until they hold `text` (true), or it ends or the time
    // runs out (false).
    bool waitFor (const std::string& text)
    {
        const auto until = Clock::now() + timeLimit;
        while (said.find (text) == std::string::npos)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { err, POLLIN, 0 };
            if (::poll (&p, 1, (int) left) <= 0)
                continue;
            char block[4096];
            const auto n = ::read (err, block, sizeof block);
            if (n == 0)
                return false;
            if (n > 0)
                said.append (block, (size_t) n);
        }
        return true;
    }

    // Waits for it to end; its wait status, -1 when it did not end in time.
    int end()
    {
        pollfd p { ended, POLLIN, 0 };
        if (::poll (&p, 1, (int) std::chrono::milliseconds (timeLimit).count()) <= 0)
            return -1;
        int status = 0;
        if (::waitpid (pid, &status, 0) != pid)
            return -1;
        reaped = true;
        waitFor ("\x01"); // the rest of what it said (it has ended: no wait)
        return status;
    }

    void stop (int signal) const { ::kill (pid, signal); }
    const std::string& errors() const { return said; }

private:
    pid_t pid = -1;
    int err = -1;
    int ended = -1;
    bool reaped = false;
    std::string said;
};

enum class Step
{
    writing,
    placing,
    halfPlaced,
    placed
};
const char* const stepNames[] = { "writing", "placing", "half-placed", "placed" };

struct StopCase
{
    const char* what;
    bool twoNames;
    int signal;
};

class StoppedRender : public ::testing::TestWithParam<StopCase>
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("bk-stopped", "", false);
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_TRUE (juce::File (BK_HEADLESS_HOST).existsAsFile()) << BK_HEADLESS_HOST;
        const auto demo = dir.getChildFile ("demo");
        {
            Host made ({ "--demo", demo.getFullPathName() }, nullptr);
            ASSERT_TRUE (made.started());
            const int status = made.end();
            ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << made.errors();
        }
        // Twenty seconds of beats at 8 kHz: about a megabyte, several
        // blocks of the final copy.
        juce::MidiMessageSequence track;
        for (int beat = 0; beat < 40; ++beat)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, 36 + beat % 3, 1.0f), beat * 480.0);
            track.addEvent (juce::MidiMessage::noteOff (1, 36 + beat % 3), beat * 480.0 + 240.0);
        }
        track.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (midi.writeTo (bytes, 1));
        midiFile = dir.getChildFile ("beats.mid");
        ASSERT_TRUE (midiFile.replaceWithData (bytes.getData(), bytes.getDataSize()));
        state = demo.getChildFile ("demo.bkidea");

        const auto reference = dir.getChildFile ("reference.wav");
        {
            Host render (arguments (reference), nullptr);
            ASSERT_TRUE (render.started());
            const int status = render.end();
            ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << render.errors();
        }
        rendered = bytesOf (reference);
        ASSERT_GT (rendered.size(), 3 * copyBlock);
        // The earlier file is longer than the render, and unlike it at every
        // byte.
        for (size_t i = 0; old.size() < rendered.size() + copyBlock; ++i)
            old += "an earlier render, " + std::to_string (i) + ". ";
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::StringArray arguments (const juce::File& out) const
    {
        return { "--state", state.getFullPathName(), "--rate", "8000", midiFile.getFullPathName(), out.getFullPathName() };
    }

    juce::File dir, midiFile, state;
    std::string rendered, old;
};

TEST_P (StoppedRender, EveryNameHoldsTheEarlierFileOrTheNewOneWholeAndNothingIsLeftBesideIt)
{
    const auto& c = GetParam();
    for (const auto step : { Step::writing, Step::placing, Step::halfPlaced, Step::placed })
    {
        const auto* const stepName = stepNames[(int) step];
        SCOPED_TRACE (juce::String ("stopped at ") + stepName);
        const auto folder = dir.getChildFile (stepName);
        ASSERT_TRUE (folder.createDirectory());
        const auto out = folder.getChildFile ("out.wav");
        ASSERT_TRUE (out.replaceWithData (old.data(), old.size()));
        juce::Array<juce::File> names { out };
        if (c.twoNames)
        {
            names.add (folder.getChildFile ("second name.wav"));
            ASSERT_EQ (::link (out.getFullPathName().toRawUTF8(), names[1].getFullPathName().toRawUTF8()), 0);
        }

        Host host (arguments (out), stepName);
        ASSERT_TRUE (host.started());
        ASSERT_TRUE (host.waitFor (std::string ("paused at ") + stepName)) << host.errors();
        host.stop (c.signal);
        const int status = host.end();
        ASSERT_NE (status, -1) << "the host did not end: " << host.errors();
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signal)
            << "it ends by the signal, as a shell expects; status " << status << ": " << host.errors();

        // From the moment the file is put in place, a stop signal waits for
        // that to end; before it, the earlier file stays. A kill cannot wait.
        const bool inPlace = step == Step::placed || (step == Step::halfPlaced && c.signal != SIGKILL);
        const bool killedHalfWay = step == Step::halfPlaced && c.signal == SIGKILL;
        for (const auto& name : names)
        {
            SCOPED_TRACE (name.getFileName());
            const auto now = bytesOf (name);
            if (killedHalfWay && c.twoNames)
            {
                // What the README and --help say of a kill during the final
                // copy: part new (its first block), part old.
                EXPECT_EQ (now.size(), old.size());
                EXPECT_TRUE (now.compare (0, copyBlock, rendered, 0, copyBlock) == 0);
                EXPECT_TRUE (now.compare (rendered.size(), std::string::npos, old, rendered.size(), std::string::npos) == 0);
            }
            else if (inPlace)
            {
                EXPECT_TRUE (now == rendered) << "the name holds " << now.size() << " bytes, the render " << rendered.size();
            }
            else
            {
                EXPECT_TRUE (now == old) << "the name holds " << now.size() << " bytes, the earlier file " << old.size();
            }
        }
        if (c.twoNames)
        {
            struct stat first {}, second {};
            ASSERT_EQ (::stat (names[0].getFullPathName().toRawUTF8(), &first), 0);
            ASSERT_EQ (::stat (names[1].getFullPathName().toRawUTF8(), &second), 0);
            EXPECT_EQ (first.st_ino, second.st_ino) << "the names stay one file";
        }

        auto hidden = bk::test::hiddenFilesIn (folder);
        if (killedHalfWay && ! c.twoNames)
        {
            // A kill in the instant between the new file's hidden name and
            // its rename leaves that name, the render whole in it; a later
            // render of the same file removes it.
            ASSERT_EQ (hidden.size(), 1) << hidden.joinIntoString (", ");
            const auto left = folder.getChildFile (hidden[0]);
            EXPECT_TRUE (hidden[0].startsWith (".out_temp") && hidden[0].endsWith (".wav")) << hidden[0];
            EXPECT_TRUE (bytesOf (left) == rendered);
            ASSERT_TRUE (left.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
            Host later (arguments (out), nullptr);
            ASSERT_TRUE (later.started());
            const int again = later.end();
            EXPECT_TRUE (WIFEXITED (again) && WEXITSTATUS (again) == 0) << later.errors();
            EXPECT_TRUE (bytesOf (out) == rendered);
            hidden = bk::test::hiddenFilesIn (folder);
        }
        EXPECT_TRUE (hidden.isEmpty()) << hidden.joinIntoString (", ");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), names.size());
    }
}

INSTANTIATE_TEST_SUITE_P (Stops, StoppedRender,
                          ::testing::Values (StopCase { "one name, SIGINT", false, SIGINT },
                                             StopCase { "one name, SIGTERM", false, SIGTERM },
                                             StopCase { "one name, SIGHUP", false, SIGHUP },
                                             StopCase { "one name, SIGKILL", false, SIGKILL },
                                             StopCase { "two names, SIGINT", true, SIGINT },
                                             StopCase { "two names, SIGTERM", true, SIGTERM },
                                             StopCase { "two names, SIGHUP", true, SIGHUP },
                                             StopCase { "two names, SIGKILL", true, SIGKILL }),
                          bk::test::NamedByWhat());
} // namespace
