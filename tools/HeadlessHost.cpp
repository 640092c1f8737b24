// bk_headless_host: plays a Standard MIDI File through the instrument, as a
// host would, and writes the main output into a WAV file. No display and no
// audio device are needed.
//
//   bk_headless_host [options] MIDI_FILE OUT_WAV
//   bk_headless_host --demo DIR
#include "DemoKit.h"
#include "processor/BrakkonAudioProcessor.h"
#include "base/AudioFileReading.h"
#include "base/PathOutput.h"
#include "base/ProgramGuards.h"
#include "model/Documents.h"
#include "model/IdeaState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int exitBadArguments = 2;
constexpr int exitFailed = 1;
constexpr double tailSeconds = 1.0;

// Bounds on what a MIDI file may ask of the host: a damaged or hostile file
// could otherwise claim days of audio or millions of notes.
constexpr double maxRenderSeconds = 600.0;
constexpr juce::int64 maxMidiFileBytes = 64 * 1024 * 1024;
constexpr int maxMidiEvents = 2000000;
// How long the plug-in list may take to be read before the restored inserts
// load.
constexpr int insertLoadMs = 60000;
// How long the inserts run over silence before the render's first block.
constexpr double insertSettleSeconds = 1.0;

const char* const usageText =
    "usage: bk_headless_host [options] MIDI_FILE OUT_WAV\n"
    "       bk_headless_host --demo DIR\n"
    "\n"
    "Plays MIDI_FILE through the instrument and writes its main output to OUT_WAV.\n"
    "The render lasts as long as the MIDI file's last event plus the instrument's\n"
    "tail, and at most 600 seconds (later events are left out, with a warning).\n"
    "MIDI files over 64 MB or 2000000 events are refused.\n"
    "\n"
    "Each WAV file is gathered in a file without a name in its target's folder and\n"
    "takes the target's name only when complete: a render that fails, or that\n"
    "Ctrl-C, SIGTERM, SIGHUP or kill -9 stops, leaves an earlier file as it was and\n"
    "nothing beside it. A stop signal that comes as the file takes its name waits\n"
    "for that to end, then the host ends by it; a kill -9 in that instant can leave\n"
    "a hidden .NAME_tempXXXXXXXX.wav beside it, which the next render of that file\n"
    "removes (as it removes one a kill left where the file system has no unnamed\n"
    "files, and the file is gathered under that hidden name). The new file keeps the\n"
    "permissions, owner, group, ACL and extended attributes of the one it replaces\n"
    "(where its ACL cannot be carried it is its owner's alone); a file this user may\n"
    "not write (mode 0444, an ACL) is refused before the render, as is another\n"
    "user's file in a sticky folder such as /tmp.\n"
    "A file with a second name (a hard link) is written in place once rendered, so\n"
    "every name shows the new file: a stop signal during that copy waits for it to\n"
    "end, so every name holds the earlier file or the new one whole; a kill -9 or a\n"
    "power cut during the copy can leave it part new, part old under every name.\n"
    "\n"
    "OUT_WAV may be a link (the file it leads to is written; the link stays), a\n"
    "pipe or FIFO that a program reads from, such as /dev/stdout (the whole WAV,\n"
    "its length stated, once it is rendered), or /dev/null (rendered, nothing\n"
    "written). A FIFO that nothing reads from, a socket, a disk, a folder and a closed\n"
    "standard output are refused before the render, with a line that names them.\n"
    "Samples the idea names but that cannot be loaded are listed on stderr.\n"
    "\n"
    "options:\n"
    "  --rate HZ        sample rate, 8000..384000 (default 44100)\n"
    "  --block N        block size, 1..16384 (default 512)\n"
    "  --tempo BPM      host tempo, 20..999 (default: the MIDI file's first tempo, else 120)\n"
    "  --state FILE     an idea document or a saved instrument state to load first;\n"
    "                   a state the instrument cannot restore whole (an insert whose\n"
    "                   plug-in cannot be loaded included) is refused, with the\n"
    "                   reason, and nothing is rendered; the render starts once\n"
    "                   every insert is loaded and has run over a second of silence\n"
    "  --all-buses      enable every output bus and also write each of the other\n"
    "                   twelve buses next to OUT_WAV (OUT-Drums.wav, OUT-Out_1.wav, ...)\n"
    "  --demo DIR       write a few drum sounds, an idea document with pads on them and\n"
    "                   a MIDI file into DIR, and render them into DIR/demo.wav\n"
    "  --help           show this text\n";

struct Options
{
    double rate = 44100.0;
    int block = 512;
    double tempo = 0.0; // 0: from the MIDI file, else 120
    juce::File state;
    juce::File midi;
    juce::File output;
    bool allBuses = false;
};

struct Failure
{
    int code = 0;
    juce::String message;
};

int report (const Failure& f)
{
    std::cerr << "bk_headless_host: " << f.message << "\n";
    if (f.code == exitBadArguments)
        std::cerr << "(run with --help for usage)\n";
    return f.code;
}

bool parseNumber (const juce::String& text, double low, double high, double& result)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod (utf8.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != 0 || ! std::isfinite (v) || v < low || v > high)
        return false;
    result = v;
    return true;
}

juce::File argumentFile (const juce::String& arg)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (arg);
}

// Returns an empty message when the arguments are good.
Failure parseArguments (const juce::StringArray& args, Options& o, juce::File& demoDir, bool& help)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&] (juce::String& out) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };

        juce::String v;
        if (a == "--help" || a == "-h")
        {
            help = true;
        }
        else if (a == "--rate")
        {
            if (! value (v) || ! parseNumber (v, 8000.0, 384000.0, o.rate))
                return { exitBadArguments, "--rate wants a sample rate between 8000 and 384000 Hz" };
        }
        else if (a == "--block")
        {
            double b = 0.0;
            if (! value (v) || ! parseNumber (v, 1.0, 16384.0, b) || b != std::floor (b))
                return { exitBadArguments, "--block wants a whole number of samples between 1 and 16384" };
            o.block = (int) b;
        }
        else if (a == "--tempo")
        {
            if (! value (v) || ! parseNumber (v, 20.0, 999.0, o.tempo))
                return { exitBadArguments, "--tempo wants a tempo between 20 and 999 BPM" };
        }
        else if (a == "--state")
        {
            if (! value (v) || v.isEmpty())
                return { exitBadArguments, "--state wants a file" };
            o.state = argumentFile (v);
        }
        else if (a == "--demo")
        {
            if (! value (v) || v.isEmpty())
                return { exitBadArguments, "--demo wants a folder" };
            demoDir = argumentFile (v);
        }
        else if (a == "--all-buses")
        {
            o.allBuses = true;
        }
        else if (a.startsWith ("-") && a.length() > 1)
        {
            return { exitBadArguments, "unknown option " + a };
        }
        else
        {
            positional.add (a);
        }
    }

    if (help)
        return {};

    if (demoDir != juce::File())
    {
        if (! positional.isEmpty())
            return { exitBadArguments, "--demo takes no MIDI file or output file" };
        return {};
    }

    if (positional.size() != 2)
        return { exitBadArguments, "wants a MIDI file and an output WAV file" };

    o.midi = argumentFile (positional[0]);
    o.output = argumentFile (positional[1]);
    return {};
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------
// What a file handed to --state holds, judged by its first bytes alone.
enum class StateForm
{
    savedState, // the binary value tree of a saved instrument state (or a bare idea)
    document,   // an idea document: XML whose root element is an idea
    foreign     // anything else
};

// At most `count` bytes from the start of a regular file; devices, pipes and
// sockets are refused without a byte read (and without waiting for a writer).
bk::ReadProblem readHead (const juce::File& file, size_t count, juce::MemoryBlock& head)
{
    head.reset();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        const int error = errno;
        // A socket opens for no one, a disk for few: named by what they are.
        struct stat there {};
        if (::stat (file.getFullPathName().toRawUTF8(), &there) == 0 && ! S_ISREG (there.st_mode))
            return bk::ReadProblem::notAFile;
        return error == ENOENT || error == ENOTDIR ? bk::ReadProblem::missing : bk::ReadProblem::unreadable;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return bk::ReadProblem::unreadable;
    if (! S_ISREG (info.st_mode))
        return bk::ReadProblem::notAFile;

    head.setSize (count, false);
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::read (fd, static_cast<char*> (head.getData()) + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            head.reset();
            return bk::ReadProblem::unreadable;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    head.setSize (got, false);
    return bk::ReadProblem::none;
}

// True when the bytes begin with the type `name` of a binary value tree (its
// text and the zero byte that ends it), or, for a file that ends sooner, are
// the start of it: a saved state cut that short is still told as one.
bool startsAsTree (const juce::MemoryBlock& head, bool wholeFile, const char* name)
{
    const auto length = std::strlen (name) + 1; // with its zero byte
    const auto size = head.getSize();
    if (size < length && ! wholeFile)
        return false;
    return size > 0 && std::memcmp (head.getData(), name, juce::jmin (size, length)) == 0;
}

// True when the text begins, after a byte-order mark, white space, the XML
// declaration and comments, with the start tag of an idea.
bool startsAsIdeaDocument (const juce::MemoryBlock& head)
{
    const auto* p = static_cast<const char*> (head.getData());
    const auto* const end = p + head.getSize();
    auto startsWith = [&] (const char* text)
    {
        const auto n = std::strlen (text);
        return (size_t) (end - p) >= n && std::memcmp (p, text, n) == 0;
    };
    auto skipPast = [&] (const char* text)
    {
        const auto n = std::strlen (text);
        const auto* found = std::search (p, end, text, text + n);
        p = found == end ? end : found + n;
    };

    if (startsWith ("\xef\xbb\xbf"))
        p += 3;
    for (;;)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        if (startsWith ("<?"))
            skipPast ("?>");
        else if (startsWith ("<!--"))
            skipPast ("-->");
        else
            break;
    }
    if (! startsWith ("<BRAKKON_IDEA"))
        return false;
    p += std::strlen ("<BRAKKON_IDEA");
    return p < end && (*p == '>' || *p == '/' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n');
}

// The first bytes decide: a file that is neither form is refused before the
// rest of it is read, whatever its size.
constexpr size_t stateHeadBytes = 64 * 1024;

StateForm formOf (const juce::MemoryBlock& head, bool wholeFile)
{
    if (startsAsTree (head, wholeFile, "BRAKKON_STATE") || startsAsTree (head, wholeFile, "BRAKKON_IDEA"))
        return StateForm::savedState;
    if (startsAsIdeaDocument (head))
        return StateForm::document;
    return StateForm::foreign;
}

// A state file as read, before any instrument is made: its form and its
// bytes (a saved state) or its tree (an idea document).
struct StateFile
{
    StateForm form = StateForm::foreign;
    juce::MemoryBlock bytes;
    juce::ValueTree idea;
};

Failure readStateFile (const juce::File& file, StateFile& state)
{
    // Nothing there is "no such file"; a folder, a socket or a device is
    // named by what it is (readHead refuses it).
    if (! file.exists())
        return { exitFailed, "no such file: " + file.getFullPathName() };

    auto cannotRead = [&file] (bk::ReadProblem problem) {
        return Failure { exitFailed, "cannot read " + file.getFullPathName() + ": " + bk::describeReadProblem (problem, file) };
    };
    const Failure notAState { exitFailed, file.getFullPathName() + " is neither an idea document nor a saved instrument state" };

    juce::MemoryBlock head;
    if (const auto problem = readHead (file, stateHeadBytes, head); problem != bk::ReadProblem::none)
        return cannotRead (problem);
    if (head.isEmpty())
        return { exitFailed, file.getFullPathName() + " is empty" };
    state.form = formOf (head, head.getSize() < stateHeadBytes);
    head.reset();
    if (state.form == StateForm::foreign)
        return notAState;

    // Then it is read like every document: a regular file of bounded size
    // (never a device or a pipe that would block or never end).
    if (const auto problem = bk::readFileBounded (file, bk::documentLimits::state.maxBytes, state.bytes);
        problem != bk::ReadProblem::none)
        return cannotRead (problem);

    if (state.form == StateForm::document)
    {
        state.idea = bk::parseDocument (bk::textFromUtf8 (state.bytes.getData(), state.bytes.getSize()), bk::documentLimits::state);
        state.bytes.reset();
        if (! state.idea.isValid())
            return notAState;
    }
    return {};
}

Failure loadState (BrakkonAudioProcessor& proc, const juce::File& file, const StateFile& state)
{
    if (state.form == StateForm::document)
    {
        proc.applyIdea (bk::IdeaState::fromTree (state.idea));
        return {};
    }

    // What the instrument could not restore is what a host's user would be
    // told: the render does not go on without it.
    proc.setStateInformation (state.bytes.getData(), (int) state.bytes.getSize());
    if (auto problem = proc.getRestoreProblem(); problem.isNotEmpty())
    {
        // The window's sample page names a missing edit's file; here the
        // line does: every file found with what is wrong with it and where
        // the right one goes, or every place looked in.
        if (const auto missing = proc.missingEditorSound())
            problem << " (" << bk::KeptEdit::whereLooked (missing->why, missing->lookedAt) << ")";
        return { exitFailed, file.getFullPathName() + ": " + problem };
    }

    // The restored inserts load on the message thread, which is this one:
    // the rack loads them here, once the plug-in list is read, so the first
    // block carries them. One that cannot load fails the render like any
    // other part of the state.
    auto& rack = proc.insertRack();
    if (! rack.waitForRestoredSlots (insertLoadMs))
        return { exitFailed, file.getFullPathName() + ": the plug-in list was not read, or a plug-in scan ran, within "
                                 + juce::String (insertLoadMs / 1000) + " s: the inserts could not be loaded" };
    juce::StringArray refused;
    for (int i = 0; i < bk::InsertRack::numSlots; ++i)
        if (const auto kept = rack.getKeptSlot (i))
            refused.add ("INSERT " + juce::String (i + 1) + " ("
                         + (kept->name.isNotEmpty() ? kept->name : "its plug-in")
                         + ") could not be loaded: " + kept->problem);
    if (! refused.isEmpty())
        return { exitFailed, file.getFullPathName() + ": " + refused.joinIntoString ("; ") };
    return {};
}

// The MIDI events to play, in time order, with their times in seconds.
struct MidiEvents
{
    std::vector<juce::MidiMessage> list;
    double fileTempo = 0.0; // the first tempo the file sets, 0 when none
};

// Reads a Standard MIDI File in time that grows with its size: JUCE's note
// pairing and tick-to-seconds conversion take time that grows with the
// square of the number of notes or tempo changes, so neither is used.
Failure loadMidi (const juce::File& file, MidiEvents& events)
{
    // Read as every document is: a regular file of bounded size, never a
    // device or a pipe that would wait for a writer or never end.
    juce::MemoryBlock bytes;
    switch (const auto problem = bk::readFileBounded (file, maxMidiFileBytes, bytes))
    {
        case bk::ReadProblem::none: break;
        case bk::ReadProblem::missing: return { exitFailed, "no such file: " + file.getFullPathName() };
        case bk::ReadProblem::tooLarge:
            return { exitFailed, file.getFullPathName() + " is larger than 64 MB; the host plays smaller MIDI files only" };
        case bk::ReadProblem::notAFile:
        case bk::ReadProblem::unreadable:
        case bk::ReadProblem::linkLoop:
        case bk::ReadProblem::damaged:
            return { exitFailed, "cannot read " + file.getFullPathName() + ": " + bk::describeReadProblem (problem, file) };
    }
    juce::MemoryInputStream in (bytes, false);

    juce::MidiFile midi;
    int format = 0;
    if (! midi.readFrom (in, false, &format) || midi.getTimeFormat() <= 0)
        return { exitFailed, file.getFullPathName() + " is not a Standard MIDI File (or uses SMPTE time)" };

    juce::int64 total = 0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        total += midi.getTrack (t)->getNumEvents();
    if (total > maxMidiEvents)
        return { exitFailed, file.getFullPathName() + " holds " + juce::String (total) + " events; the host plays at most "
                                 + juce::String (maxMidiEvents) };

    // The tempo map: every tempo change of every track, in tick order, with
    // the time in seconds at which it starts.
    struct Tempo
    {
        double tick;
        double secondsPerTick;
        double startSeconds = 0.0;
    };
    const double ticksPerQuarter = midi.getTimeFormat();
    std::vector<Tempo> tempos;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
            if (e->message.isTempoMetaEvent())
                if (const double spq = e->message.getTempoSecondsPerQuarterNote(); spq > 0.0)
                    tempos.push_back ({ e->message.getTimeStamp(), spq / ticksPerQuarter });
    std::stable_sort (tempos.begin(), tempos.end(), [] (const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    if (! tempos.empty())
        events.fileTempo = 60.0 / (tempos.front().secondsPerTick * ticksPerQuarter);

    // Before the first change the tempo is 120 BPM.
    tempos.insert (tempos.begin(), Tempo { 0.0, 0.5 / ticksPerQuarter });
    for (size_t i = 1; i < tempos.size(); ++i)
        tempos[i].startSeconds = tempos[i - 1].startSeconds + (tempos[i].tick - tempos[i - 1].tick) * tempos[i - 1].secondsPerTick;

    const auto secondsAt = [&tempos] (double tick)
    {
        const auto after = std::upper_bound (tempos.begin(), tempos.end(), tick,
                                             [] (double t, const Tempo& tempo) { return t < tempo.tick; });
        const auto& tempo = *(after - 1);
        return tempo.startSeconds + (tick - tempo.tick) * tempo.secondsPerTick;
    };

    events.list.reserve ((size_t) total);
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
            if (! e->message.isMetaEvent() && ! e->message.isSysEx())
            {
                auto m = e->message;
                m.setTimeStamp (secondsAt (m.getTimeStamp()));
                events.list.push_back (m);
            }
    std::stable_sort (events.list.begin(), events.list.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    return {};
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------
// Adds an event after every event already in the buffer. MidiBuffer::addEvent
// searches the buffer from its start for each event, which takes time that
// grows with the square of the events in one block; events that arrive in
// time order can simply go at the end, in the buffer's own layout (sample
// position, size, then the message's bytes).
void appendInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& m, int samplePosition)
{
    const int size = m.getRawDataSize();
    if (size <= 0 || size > 0xffff)
        return;
    const auto offset = buffer.data.size();
    const auto position = (juce::int32) samplePosition;
    const auto length = (juce::uint16) size;
    buffer.data.insertMultiple (offset, 0, (int) (sizeof position + sizeof length) + size);
    auto* d = buffer.data.begin() + offset;
    std::memcpy (d, &position, sizeof position);
    std::memcpy (d + sizeof position, &length, sizeof length);
    std::memcpy (d + sizeof position + sizeof length, m.getRawData(), (size_t) size);
}

// A 24-bit stereo WAV writer on `out`, which stays the caller's to commit.
std::unique_ptr<juce::AudioFormatWriter> wavWriterOn (bk::PathOutput& out, double rate, juce::String& error)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<bk::BorrowedStream> (out);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write a WAV file at " + juce::String (rate) + " Hz";
        return {};
    }
    stream.release(); // the writer owns it now
    return writer;
}

// A WAV file written where its path leads (see bk::PathOutput): a file under
// a temporary name beside it, renamed into place once complete, so until
// then the target keeps what it held and a render dropped unfinished leaves
// nothing; a pipe or a device in place, in one go once the render is done,
// so its header states the real length; a null device not at all.
struct Output
{
    explicit Output (const juce::File& t) : out (t) {}

    bk::PathOutput out;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

juce::String cannotWrite (const bk::PathOutput& out)
{
    return "cannot write " + out.path().getFullPathName() + ": " + out.whyFailed();
}

std::unique_ptr<Output> openOutput (const juce::File& target, double rate, juce::String& error)
{
    // What is at the path (a folder, a socket, a disk, a file this user may
    // not write) is the output's to name.
    if (! target.getParentDirectory().exists())
    {
        error = "no such folder: " + target.getParentDirectory().getFullPathName();
        return {};
    }
    auto out = std::make_unique<Output> (target);
    if (! out->out.ok())
    {
        error = cannotWrite (out->out);
        return {};
    }
    out->writer = wavWriterOn (out->out, rate, error);
    if (out->writer == nullptr)
        return {};
    return out;
}

// Completes the WAV and puts it where its path leads; empty when it went.
juce::String finishOutput (Output& output)
{
    // The writer completes the WAV header as it closes.
    const bool flushed = output.writer->flush();
    output.writer.reset();
    if (! flushed || output.out.commit() != 0)
        return output.out.ok() ? "writing " + output.out.path().getFullPathName() + " failed" : cannotWrite (output.out);
    return {};
}

// What the render's output went to, for its closing line: nothing for a
// file.
juce::String whereItWent (const bk::PathOutput& out)
{
    if (out.kind() == bk::WriteKind::discard)
        return "; rendered and discarded (" + out.path().getFullPathName() + " is a null device)";
    if (out.kind() != bk::WriteKind::stream)
        return {};
    struct stat info {};
    if (::stat (out.path().getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    if (S_ISFIFO (info.st_mode))
        return "; written into the pipe " + out.path().getFullPathName();
    if (S_ISCHR (info.st_mode))
        return "; written into the device " + out.path().getFullPathName();
    return "; written in place into " + out.path().getFullPathName();
}

// Whether the WAV went to this process's own standard output, where the
// closing line must not follow it.
bool wentToStandardOutput (const bk::PathOutput& out)
{
    struct stat wav {}, standard {};
    return out.kind() == bk::WriteKind::stream && ::stat (out.path().getFullPathName().toRawUTF8(), &wav) == 0
           && ::fstat (STDOUT_FILENO, &standard) == 0 && wav.st_dev == standard.st_dev && wav.st_ino == standard.st_ino;
}

// Names every sample the loaded idea refers to that cannot be loaded.
void reportMissingSamples (BrakkonAudioProcessor& proc)
{
    std::set<juce::String> paths;
    const auto idea = proc.readIdea();
    for (const auto& bank : idea.crate.banks)
        for (const auto& pad : bank.pads)
            for (const auto& layer : pad.layers)
                if (layer.path.isNotEmpty())
                    paths.insert (layer.path);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& path : paths)
    {
        const bool usable = juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile()
                            && bk::AudioFileReader::open (formats, juce::File (path)).isOpen();
        if (! usable)
            std::cerr << "bk_headless_host: cannot load the sample " << path << " (its pad stays silent)\n";
    }
}

juce::File busFile (const juce::File& main, const juce::String& busName)
{
    return main.getSiblingFile (main.getFileNameWithoutExtension() + "-" + busName.replaceCharacter (' ', '_')
                                + main.getFileExtension());
}

// A DAW's export runs the project over a moment of silence before its
// first sample; this render runs the inserts alone over a second of it. A
// hosted plug-in made ready for a render eases into its saved settings (x42's
// equaliser takes about half a second to reach its gain), and without it the
// first beat would sound apart from the rest. The instrument itself is not
// run: its first block is the render's.
void settleInserts (BrakkonAudioProcessor& proc, int block)
{
    auto& rack = proc.insertRack();
    bool anyLoaded = false;
    for (int i = 0; i < bk::InsertRack::numSlots; ++i)
        anyLoaded = anyLoaded || rack.getInstance (i) != nullptr;
    if (! anyLoaded)
        return;

    juce::AudioBuffer<float> silence (2, block);
    const auto blocks = (int) std::ceil (insertSettleSeconds * proc.getSampleRate() / block);
    for (int b = 0; b < blocks; ++b)
    {
        silence.clear();
        const juce::ScopedLock renderLock (proc.getCallbackLock());
        rack.process (silence);
    }
}

Failure render (const Options& o)
{
    MidiEvents events;
    if (auto f = loadMidi (o.midi, events); f.code != 0)
        return f;
    const double fileTempo = events.fileTempo;

    // The state file is looked at before the instrument is made: a file
    // that is not one is refused at once.
    StateFile state;
    if (o.state != juce::File())
        if (auto f = readStateFile (o.state, state); f.code != 0)
            return f;

    BrakkonAudioProcessor proc;

    if (o.allBuses)
    {
        auto layout = proc.getBusesLayout();
        for (auto& set : layout.outputBuses)
            set = juce::AudioChannelSet::stereo();
        if (! proc.setBusesLayout (layout))
            return { exitFailed, "the instrument refused to enable every output bus" };
    }

    if (o.state != juce::File())
    {
        auto f = loadState (proc, o.state, state);
        state = {}; // its bytes are not needed while rendering
        if (f.code != 0)
            return f;
        reportMissingSamples (proc);
    }

    const double bpm = o.tempo > 0.0 ? o.tempo : (fileTempo > 20.0 ? fileTempo : 120.0);
    bk::demo::FixedTempoPlayHead playHead (bpm, o.rate);
    proc.setPlayHead (&playHead);
    proc.setRateAndBufferSizeDetails (o.rate, o.block);
    proc.prepareToPlay (o.rate, o.block);
    settleInserts (proc, o.block);

    // One writer per bus that is written: the main output, and with
    // --all-buses every other bus.
    const int numBuses = proc.getBusCount (false);
    std::vector<std::unique_ptr<Output>> outputs ((size_t) numBuses);
    for (int b = 0; b < numBuses; ++b)
    {
        if (b > 0 && ! o.allBuses)
            continue;
        const auto file = b == 0 ? o.output : busFile (o.output, proc.getBus (false, b)->getName());
        juce::String error;
        outputs[(size_t) b] = openOutput (file, o.rate, error);
        if (outputs[(size_t) b] == nullptr)
            return { exitFailed, error };
        // The other buses go beside the main output's file: a pipe or a
        // device has no place beside it.
        if (b == 0 && o.allBuses && outputs[0]->out.kind() != bk::WriteKind::file
            && outputs[0]->out.kind() != bk::WriteKind::sharedFile)
            return { exitFailed, "--all-buses writes each bus in a file beside OUT_WAV, and "
                                     + o.output.getFullPathName() + " is not a file" };
    }

    const double lastEvent = events.list.empty() ? 0.0 : events.list.back().getTimeStamp();
    const double wantedSeconds = lastEvent + tailSeconds + proc.getTailLengthSeconds();
    if (wantedSeconds > maxRenderSeconds)
        std::cerr << "bk_headless_host: the MIDI file runs " << juce::String (lastEvent, 1)
                  << " s; only the first " << maxRenderSeconds << " s are rendered\n";
    const double renderedSeconds = juce::jmin (wantedSeconds, maxRenderSeconds);
    const auto totalSamples = (juce::int64) std::ceil (renderedSeconds * o.rate);
    const auto numEvents = (int) events.list.size();

    juce::AudioBuffer<float> buffer (proc.getTotalNumOutputChannels(), o.block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int nextEvent = 0;
    float peak = 0.0f;
    double sumSquares = 0.0;
    double renderSeconds = 0.0;

    for (juce::int64 pos = 0; pos < totalSamples; pos += o.block)
    {
        const int n = (int) juce::jmin ((juce::int64) o.block, totalSamples - pos);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);

        midi.clear();
        while (nextEvent < numEvents)
        {
            const auto& m = events.list[(size_t) nextEvent];
            // Times past the render's end are never converted to samples.
            if (m.getTimeStamp() * o.rate >= (double) (pos + n))
                break;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * o.rate);
            appendInOrder (midi, m, (int) juce::jlimit ((juce::int64) 0, (juce::int64) n - 1, at - pos));
            ++nextEvent;
        }

        playHead.position = pos;
        const auto start = juce::Time::getHighResolutionTicks();
        {
            const juce::ScopedLock renderLock (proc.getCallbackLock());
            proc.processBlock (buffer, midi);
        }
        renderSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

        for (int b = 0; b < numBuses; ++b)
        {
            if (outputs[(size_t) b] == nullptr)
                continue;
            const auto view = proc.getBusBuffer (buffer, false, b);
            if (! outputs[(size_t) b]->writer->writeFromAudioSampleBuffer (view, 0, n))
                return { exitFailed, outputs[(size_t) b]->out.ok() ? "writing the output failed"
                                                                    : cannotWrite (outputs[(size_t) b]->out) };

            if (b == 0)
            {
                for (int ch = 0; ch < view.getNumChannels(); ++ch)
                {
                    const auto* d = view.getReadPointer (ch);
                    for (int i = 0; i < n; ++i)
                    {
                        peak = juce::jmax (peak, std::abs (d[i]));
                        sumSquares += (double) d[i] * (double) d[i];
                    }
                }
            }
        }
    }

    proc.releaseResources();
    proc.setPlayHead (nullptr);
    for (auto& out : outputs)
        if (out != nullptr)
            if (const auto error = finishOutput (*out); error.isNotEmpty())
                return { exitFailed, error };
    const auto where = whereItWent (outputs[0]->out);
    auto* const closingLine = wentToStandardOutput (outputs[0]->out) ? stderr : stdout;
    outputs.clear();

    const double seconds = (double) totalSamples / o.rate;
    const double rms = std::sqrt (sumSquares / juce::jmax (1.0, (double) totalSamples * 2.0));
    auto dB = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); };
    const double speed = renderSeconds > 0.0 ? seconds / renderSeconds : 0.0;

    std::fprintf (closingLine,
                  "%s: %.3f s at %.0f Hz in blocks of %d, %.1f BPM, %d MIDI events, peak %.1f dBFS, RMS %.1f dBFS, %.1fx real time%s\n",
                  o.output.getFullPathName().toRawUTF8(), seconds, o.rate, o.block, bpm, nextEvent,
                  dB (peak), dB (rms), speed, where.toRawUTF8());
    std::fflush (closingLine);
    return {};
}

// ---------------------------------------------------------------------------
// Demo: three drum sounds made here, an idea with pads on them, a beat.
// ---------------------------------------------------------------------------
bool writeSound (const juce::File& file, double rate, const juce::AudioBuffer<float>& audio)
{
    Output output (file);
    juce::String error;
    output.writer = wavWriterOn (output.out, rate, error);
    return output.writer != nullptr && output.writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples())
           && finishOutput (output).isEmpty();
}

bool writeBeat (const juce::File& file, double bpm)
{
    const auto bytes = bk::demo::beatMidiFile (bpm, 1);
    return ! bytes.isEmpty() && bk::writeBytesAt (file, bytes.getData(), bytes.getSize()) == 0;
}

Failure runDemo (const juce::File& dir)
{
    if (! dir.createDirectory())
        return { exitFailed, "cannot create the folder " + dir.getFullPathName() };

    constexpr double soundRate = 44100.0;
    const juce::File kick = dir.getChildFile ("kick.wav");
    const juce::File snare = dir.getChildFile ("snare.wav");
    const juce::File hat = dir.getChildFile ("hat.wav");
    if (! writeSound (kick, soundRate, bk::demo::makeKick (soundRate))
        || ! writeSound (snare, soundRate, bk::demo::makeSnare (soundRate))
        || ! writeSound (hat, soundRate, bk::demo::makeHat (soundRate)))
        return { exitFailed, "cannot write the demo sounds into " + dir.getFullPathName() };

    const auto idea = bk::demo::makeIdea (kick, snare, hat);

    Options o;
    o.state = dir.getChildFile ("demo.bkidea");
    o.midi = dir.getChildFile ("demo.mid");
    o.output = dir.getChildFile ("demo.wav");
    if (! bk::writeDocument (idea.toTree(), o.state))
        return { exitFailed, "cannot write " + o.state.getFullPathName() };
    if (! writeBeat (o.midi, bk::demo::beatBpm))
        return { exitFailed, "cannot write " + o.midi.getFullPathName() };

    return render (o);
}
// The tests' way to stop a render at a chosen step of its writes: with
// BK_HEADLESS_PAUSE_AT set to "writing", "placing", "half-placed" or
// "placed", the write of OUT_WAV says so on stderr when it reaches that step
// and waits there for a stop signal (two minutes at most), then goes on as
// a write the signal came to at that moment would.
const char* const stepNames[] = { "writing", "placing", "half-placed", "placed" };
juce::File pausedOutput; // where OUT_WAV leads, set before the render

void pauseAtStep (bk::WriteStep step, const juce::File& target)
{
    static const juce::String wanted (std::getenv ("BK_HEADLESS_PAUSE_AT"));
    if (wanted != stepNames[(int) step] || target != pausedOutput)
        return;
    std::fprintf (stderr, "bk_headless_host: paused at %s of %s\n", stepNames[(int) step], target.getFullPathName().toRawUTF8());
    std::fflush (stderr);
    bk::waitForStop (std::chrono::minutes (2));
}
} // namespace

int main (int argc, char** argv)
{
    // Before anything is opened: a closed standard output is told, never
    // replaced by a file the host opens; a stop lets a file being put in
    // place end whole.
    bk::guardStandardStreams();
    bk::endWritesWholeOnStop();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    juce::File demoDir;
    bool help = false;
    if (auto f = parseArguments (args, options, demoDir, help); f.code != 0)
        return report (f);
    if (std::getenv ("BK_HEADLESS_PAUSE_AT") != nullptr)
    {
        pausedOutput = bk::writeTarget (options.output);
        bk::watchWriteSteps (pauseAtStep);
    }
    if (help)
    {
        std::cout << usageText;
        return 0;
    }

    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto result = demoDir != juce::File() ? runDemo (demoDir) : render (options);
    if (result.code != 0)
        return report (result);
    return 0;
}
