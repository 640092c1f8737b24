#include "processor/StateChunk.h"

#include "processor/SampleEditorSound.h"
#include "processor/StagedRecords.h"

#include "model/Documents.h"

#include "base/Paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace bk
{
// ---------------------------------------------------------------------------
// Host state chunk
// ---------------------------------------------------------------------------
namespace
{
const juce::Identifier stateType ("BRAKKON_STATE");
const juce::Identifier ideaType ("BRAKKON_IDEA");
const juce::Identifier synthType ("ZEDAZIROV");
const juce::Identifier subType ("SUBVORN");
const juce::Identifier sampleEditType ("SAMPLEVORN");
const juce::Identifier insertsType ("INSERTS");
const juce::Identifier slotType ("SLOT");
const juce::Identifier slotIndex ("i");
const juce::Identifier slotBypass ("bypass");
const juce::Identifier slotDesc ("desc");
const juce::Identifier slotState ("state");
// In the sample editor's part, for an edited sound: "src" names the edit's
// own file, "editOf" the file the edit was made from (empty for a capture);
// when that file was not written yet, "audio" holds the sound itself (frames
// of two 32-bit floats, left then right, little-endian) at "audioRate".
const juce::Identifier editSrc ("src");
const juce::Identifier editOf ("editOf");
const juce::Identifier editAudio ("audio");
const juce::Identifier editAudioRate ("audioRate");
// What identifies the edit's audio (see KeptEdit::Identity): its length in
// frames and its digest; and whether it was made of a longer file's first
// minute.
const juce::Identifier editFrames ("editFrames");
const juce::Identifier editDigest ("editDigest");
const juce::Identifier editFirstMinute ("editFirstMinute");

// Reads the binary value-tree form that juce::ValueTree::writeToStream
// writes, as juce::ValueTree::readFromStream would, but safely for bytes from
// anywhere: a declared count or size is never trusted beyond the bytes that
// are there, nesting is limited, and a tree cut short is read as far as it
// goes (what lies beyond the cut is absent).
class ChunkReader
{
public:
    ChunkReader (const void* data, size_t size)
        : pos (static_cast<const juce::uint8*> (data)), end (pos + size)
    {
    }

    // The root's type, read before anything else so foreign bytes are turned
    // away early.
    juce::String readType() { return readText(); }

    // True when the bytes ended before the tree did: what was read is only
    // the front of the state.
    bool wasCut() const noexcept { return cut; }

    // The bytes after the tree: none in a state this instrument wrote.
    size_t unreadBytes() const noexcept { return remaining(); }

    // The rest of a tree whose type has been read.
    juce::ValueTree readTreeBody (const juce::String& type, int depth)
    {
        juce::ValueTree tree { juce::Identifier (type) };

        const int numProperties = readCompressedInt();
        if (numProperties < 0)
            return tree;

        for (int i = 0; i < numProperties; ++i)
        {
            if (exhausted())
            {
                cut = true;
                return tree;
            }
            const auto name = readText();
            if (name.isNotEmpty())
                tree.setProperty (juce::Identifier (name), readValue (depth), nullptr);
        }

        const int numChildren = readCompressedInt();
        if (depth >= maxDepth)
            return tree;

        for (int i = 0; i < numChildren; ++i)
        {
            if (exhausted())
            {
                cut = true;
                break;
            }
            const auto childType = readText();
            if (childType.isEmpty())
                break;
            tree.appendChild (readTreeBody (childType, depth + 1), nullptr);
        }
        return tree;
    }

private:
    // Far deeper than any state the instrument writes; keeps hostile nesting
    // from exhausting the stack.
    static constexpr int maxDepth = 32;

    // The value markers of juce::var's binary form.
    enum Marker : juce::uint8
    {
        intMarker = 1,
        trueMarker = 2,
        falseMarker = 3,
        doubleMarker = 4,
        stringMarker = 5,
        int64Marker = 6,
        arrayMarker = 7,
        binaryMarker = 8
    };

    bool exhausted() const noexcept { return pos >= end; }
    size_t remaining() const noexcept { return (size_t) (end - pos); }
    juce::uint8 readByte() noexcept
    {
        if (pos < end)
            return *pos++;
        cut = true;
        return 0;
    }

    // Little-endian bytes; 0 (and the rest consumed) when fewer are left.
    template <typename Word>
    Word readWord() noexcept
    {
        if (remaining() < sizeof (Word))
        {
            pos = end;
            cut = true;
            return 0;
        }
        juce::uint64 bits = 0;
        for (size_t i = 0; i < sizeof (Word); ++i)
            bits |= (juce::uint64) pos[i] << (8 * i);
        pos += sizeof (Word);
        Word value;
        if constexpr (sizeof (Word) == 4)
        {
            const auto narrow = (juce::uint32) bits;
            std::memcpy (&value, &narrow, sizeof (value));
        }
        else
        {
            std::memcpy (&value, &bits, sizeof (value));
        }
        return value;
    }

    // OutputStream::writeCompressedInt's form: a size byte (bit 7: negative)
    // and up to four little-endian bytes. 0 for anything unreadable.
    int readCompressedInt() noexcept
    {
        const auto sizeByte = readByte();
        const int numBytes = sizeByte & 0x7f;
        if (numBytes == 0 || numBytes > 4 || remaining() < (size_t) numBytes)
        {
            if (remaining() < (size_t) numBytes)
                cut = true;
            if (numBytes > 0)
                pos = juce::jmin (end, pos + numBytes);
            return 0;
        }
        juce::uint32 magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32) *pos++ << (8 * i);
        const auto value = (juce::int64) (juce::int32) magnitude;
        const auto signedValue = (sizeByte & 0x80) != 0 ? -value : value;
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   signedValue);
    }

    // Text up to its terminating zero byte (or the end of the data).
    juce::String readText()
    {
        const auto* start = pos;
        while (pos < end && *pos != 0)
            ++pos;
        const auto text = utf8 (start, (size_t) (pos - start));
        if (pos < end)
            ++pos; // the zero
        else
            cut = true;
        return text;
    }

    // Text from UTF-8 bytes. Broken sequences become U+FFFD: JUCE builds
    // strings from broken UTF-8 that later reads run past the end of.
    static juce::String utf8 (const juce::uint8* bytes, size_t length)
    {
        if (length == 0)
            return {};

        if (std::all_of (bytes, bytes + length, [] (juce::uint8 b) { return b < 0x80; }))
            return juce::String (reinterpret_cast<const char*> (bytes), length);

        std::vector<juce::juce_wchar> chars;
        chars.reserve (length + 1);
        for (size_t i = 0; i < length;)
        {
            const juce::uint8 lead = bytes[i];
            int extra = 0;
            juce::uint32 code = lead, lowest = 0;
            if (lead < 0x80)                 { extra = 0; }
            else if ((lead & 0xe0) == 0xc0)  { extra = 1; code = lead & 0x1f; lowest = 0x80; }
            else if ((lead & 0xf0) == 0xe0)  { extra = 2; code = lead & 0x0f; lowest = 0x800; }
            else if ((lead & 0xf8) == 0xf0)  { extra = 3; code = lead & 0x07; lowest = 0x10000; }
            else                             { extra = -1; }

            bool valid = extra >= 0 && i + (size_t) extra < length;
            for (int k = 1; valid && k <= extra; ++k)
            {
                const auto next = bytes[i + (size_t) k];
                valid = (next & 0xc0) == 0x80;
                code = (code << 6) | (next & 0x3f);
            }
            valid = valid && code >= lowest && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

            chars.push_back (valid ? (juce::juce_wchar) code : (juce::juce_wchar) 0xfffd);
            i += valid ? (size_t) extra + 1 : 1;
        }
        chars.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (chars.data()));
    }

    juce::var readValue (int depth)
    {
        const int numBytes = readCompressedInt();
        if (numBytes <= 0)
            return {};
        if (exhausted())
        {
            cut = true;
            return {};
        }

        if ((size_t) numBytes > remaining())
            cut = true;
        const auto payload = juce::jmin ((size_t) numBytes - 1, remaining() - 1);
        switch (readByte())
        {
            case intMarker:    return readWord<int> ();
            case int64Marker:  return readWord<juce::int64>();
            case trueMarker:   return true;
            case falseMarker:  return false;
            case doubleMarker: return readWord<double>();

            case stringMarker:
            {
                // The stored bytes end with a zero; the text stops at the first.
                const auto* start = pos;
                pos += payload;
                size_t length = 0;
                while (length < payload && start[length] != 0)
                    ++length;
                return utf8 (start, length);
            }

            case binaryMarker:
            {
                juce::MemoryBlock block (pos, payload);
                pos += payload;
                return block;
            }

            case arrayMarker:
            {
                juce::Array<juce::var> items;
                const int count = readCompressedInt();
                if (depth < maxDepth)
                {
                    for (int i = 0; i < count; ++i)
                    {
                        if (exhausted())
                        {
                            cut = true;
                            break;
                        }
                        items.add (readValue (depth + 1));
                    }
                }
                return items;
            }

            default:
                pos += payload;
                return {};
        }
    }

    const juce::uint8* pos;
    const juce::uint8* const end;
    bool cut = false;
};
} // namespace

namespace
{
// The sound as the bytes of "audio": stereo frames of 32-bit floats.
juce::MemoryBlock audioBytes (const juce::AudioBuffer<float>& audio)
{
    const int frames = audio.getNumSamples();
    const int right = audio.getNumChannels() > 1 ? 1 : 0;
    juce::MemoryBlock bytes ((size_t) frames * 8);
    auto* out = static_cast<juce::uint32*> (bytes.getData());
    for (int i = 0; i < frames; ++i)
        for (int c : { 0, right })
        {
            juce::uint32 bits;
            const float v = audio.hasBeenCleared() ? 0.0f : audio.getSample (c, i);
            std::memcpy (&bits, &v, sizeof (bits));
            *out++ = juce::ByteOrder::swapIfBigEndian (bits);
        }
    return bytes;
}

// A count of frames as a state records it; 0 for anything that is not one
// (the state may come from anywhere: a value out of range is no count).
int framesFrom (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return 0;
    const double frames = value;
    return std::isfinite (frames) && frames > 0.0 && frames < (double) std::numeric_limits<int>::max() ? (int) frames
                                                                                                       : 0;
}

// The sound back from those bytes; empty when they hold too few frames.
juce::AudioBuffer<float> audioFromBytes (const juce::MemoryBlock& bytes, int shortest)
{
    const auto frames = (int) juce::jmin (bytes.getSize() / 8, (size_t) std::numeric_limits<int>::max());
    if (frames < shortest)
        return {};
    juce::AudioBuffer<float> audio (2, frames);
    const auto* in = static_cast<const juce::uint32*> (bytes.getData());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto bits = juce::ByteOrder::swapIfBigEndian (*in++);
            float v;
            std::memcpy (&v, &bits, sizeof (v));
            audio.setSample (c, i, v);
        }
    return audio;
}
} // namespace

void StateChunk::save (juce::MemoryBlock& destData) const
{
    // Hosts save from any thread while pages edit, workers assign sounds and
    // the audio thread plays. A copy of every record is taken under the edit
    // lock (which every writer of the records holds; the render lock is not
    // needed, so the audio thread never waits for a save), and the tree is
    // built from the copies with no lock held.
    auto ideaCopy = std::make_unique<bk::IdeaState>();
    auto synthCopy = std::make_unique<bk::SynthPatchState>();
    auto subCopy = std::make_unique<bk::SubPatchState>();
    auto editCopy = std::make_unique<bk::SampleEditState>();
    SavedEditorSound editorSound;
    {
        const juce::ScopedLock sl (live.staged.lock());
        // An edit left waiting by a host that stopped rendering goes in now,
        // so the played records match what is saved.
        live.staged.landIfIdle();
        *ideaCopy = live.staged.newestIdea();
        *synthCopy = live.staged.newestSynth();
        *subCopy = live.staged.newestSub();
        *editCopy = live.staged.newestSampleEdit();
        // The sound with the record it belongs to (the edit lock is the one
        // both change under).
        editorSound = live.sampleEditorSound.soundForSave();
    }
    // The saved idea reopens on the bank that is on screen now; the live
    // record is not written.
    ideaCopy->selectedBank = live.currentBank.load();

    juce::ValueTree root (stateType);
    root.appendChild (ideaCopy->toTree(), nullptr);
    root.appendChild (synthCopy->toTree(), nullptr);
    root.appendChild (subCopy->toTree(), nullptr);
    root.appendChild (sampleEditorTree (*editCopy, editorSound), nullptr);

    juce::ValueTree slots (insertsType);
    for (const auto& saved : live.inserts.saveSlots())
    {
        juce::ValueTree slot (slotType);
        bk::tree::setInt (slot, slotIndex, saved.index);
        bk::tree::setBool (slot, slotBypass, saved.bypass);
        bk::tree::setString (slot, slotDesc, saved.desc);
        bk::tree::setString (slot, slotState, saved.state);
        slots.appendChild (slot, nullptr);
    }
    root.appendChild (slots, nullptr);

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

juce::ValueTree StateChunk::sampleEditorTree (const bk::SampleEditState& edit, const SavedEditorSound& editor) const
{
    auto tree = edit.toTree();
    const auto& kept = editor.kept;
    if (kept == nullptr)
        return tree; // the sound is its source file, as the record says

    // An edited sound: its own file is the source, and the edit's source
    // goes beside it. A file not written yet (its write still running, or
    // failed) is written now on a job, and the state carries the sound
    // itself meanwhile: a save never waits for the disk, and the edit is
    // never lost. An edit whose file a restore found missing or damaged
    // has no sound here: its file is named all the same, so that the edit
    // comes back once the file does.
    tree.setProperty (editSrc, kept->file().getFullPathName(), nullptr);
    tree.setProperty (editOf, edit.src, nullptr);
    // What the file must hold for a restore to take it: as far as it is
    // known (the digest is taken as the file is written; an edit the restore
    // could not read keeps what its state recorded).
    auto identity = kept->identity();
    if (identity.frames <= 0 && editor.sound != nullptr)
        identity.frames = editor.sound->getLength();
    if (identity.frames > 0)
        tree.setProperty (editFrames, identity.frames, nullptr);
    if (identity.digest.isNotEmpty())
        tree.setProperty (editDigest, identity.digest, nullptr);
    if (editor.sound != nullptr && editor.sound->firstMinuteOnly)
        tree.setProperty (editFirstMinute, true, nullptr);
    if (kept->name() != KeptEdit::State::written && editor.sound != nullptr)
    {
        live.sampleEditorSound.keepWritten (kept, editor.sound);
        tree.setProperty (editAudio, audioBytes (editor.sound->buffer), nullptr);
        tree.setProperty (editAudioRate, editor.sound->sampleRate, nullptr);
    }
    return tree;
}

juce::String StateChunk::problem() const
{
    const juce::ScopedLock sl (restoreProblemLock);
    return restoreProblem;
}

void StateChunk::setRestoreProblem (const juce::String& text)
{
    const juce::ScopedLock sl (restoreProblemLock);
    restoreProblem = text;
    restoresDone.fetch_add (1, std::memory_order_release);
}

namespace
{
// True when the tree holds no part of the instrument: a state root with none
// of the parts a state is made of, or a bare idea with nothing in it.
bool holdsNothing (const juce::ValueTree& root, bool bareIdea)
{
    if (bareIdea)
        return root.getNumProperties() == 0 && root.getNumChildren() == 0;
    for (const auto& part : { ideaType, synthType, subType, sampleEditType, insertsType })
        if (root.getChildWithName (part).isValid())
            return false;
    return true;
}

juce::String bytesText (size_t count)
{
    return juce::String ((juce::int64) count) + (count == 1 ? " byte" : " bytes");
}
} // namespace

void StateChunk::restore (const void* data, int sizeInBytes)
{
    // No bytes at all: the host has no state to give; nothing was asked.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Every restore that cannot take the whole chunk says so (the window
    // shows it, the headless host prints it): a user who finds the pads
    // empty learns why, and knows not to save over the project yet.

    // The smallest state this instrument writes is a bare idea: its type,
    // "BRAKKON_IDEA" and its zero byte, then at least a count of properties
    // and one of children. Fewer bytes are a chunk cut short or someone
    // else's; nothing changes.
    constexpr int smallestState = 13 + 2;
    if (sizeInBytes < smallestState)
    {
        setRestoreProblem ("The saved state is too short to be this instrument's (" + bytesText ((size_t) sizeInBytes)
                           + "): nothing was restored");
        return;
    }

    ChunkReader reader (data, (size_t) sizeInBytes);
    const auto rootType = reader.readType();
    const bool bareIdea = rootType == ideaType.toString();
    if (! bareIdea && rootType != stateType.toString())
    {
        setRestoreProblem ("The saved state is not this instrument's: nothing was restored");
        return;
    }

    const auto root = reader.readTreeBody (rootType, 0);

    // A chunk that ends before its tree does (a host that cut its file
    // short) holds only the front of the state: applying it would put
    // defaults in place of everything after the cut, and the next save would
    // make that loss permanent. Nothing changes.
    if (reader.wasCut())
    {
        setRestoreProblem ("The saved state is incomplete (cut short by the host): nothing was restored");
        return;
    }

    // A root that holds none of the state's parts, whatever follows it.
    if (holdsNothing (root, bareIdea))
    {
        setRestoreProblem ("The saved state holds none of this instrument's settings: nothing was restored");
        return;
    }

    // Bytes after the tree were never written by this instrument: what they
    // held is lost, but the tree before them is whole and is restored.
    const auto unread = reader.unreadBytes();
    juce::StringArray problems;
    if (unread != 0)
        problems.add ("Part of the saved state could not be read (" + bytesText (unread)
                      + " after its end): the rest was restored");
    problems.add (applyState (root, bareIdea));
    problems.removeEmptyStrings();
    setRestoreProblem (problems.joinIntoString ("; "));
}

juce::String StateChunk::applyState (const juce::ValueTree& root, bool bareIdea)
{
    if (bareIdea)
    {
        // A bare idea, the form of an idea document: the idea alone.
        live.applyIdea (bk::IdeaState::fromTree (root));
        return {};
    }

    if (const auto t = root.getChildWithName (ideaType); t.isValid())
        live.applyIdea (bk::IdeaState::fromTree (t));

    // Each record is read outside the render lock and swapped in under it,
    // with the notes of its engine released; the old contents are freed
    // after the lock is released.
    if (const auto t = root.getChildWithName (synthType); t.isValid())
    {
        auto patch = bk::SynthPatchState::fromTree (t);
        live.staged.changeLive ([&]
        {
            live.synth.allOff();
            std::swap (live.synthPatch, patch);
        });
    }
    live.synth.loadSamples (live.staged.readSynth());

    if (const auto t = root.getChildWithName (subType); t.isValid())
    {
        auto patch = bk::SubPatchState::fromTree (t);
        live.staged.changeLive ([&]
        {
            live.sub.noteOff (live.sub.note);
            std::swap (live.subPatch, patch);
        });
    }

    if (const auto t = root.getChildWithName (insertsType); t.isValid())
        restoreInserts (t);

    if (const auto t = root.getChildWithName (sampleEditType); t.isValid())
        return restoreSampleEditor (t);
    return {};
}

void StateChunk::restoreInserts (const juce::ValueTree& saved)
{
    // Every slot the chunk does not name ends empty. A plug-in that the
    // known list lacks, that a scan blacklisted or whose format is not here
    // keeps its saved description and state in the rack, which writes them
    // back unchanged at the next save and tells the mix page why it is not
    // running. Later slots with the same index win. All five slots change at
    // once (see InsertRack::restoreSlots).
    std::vector<bk::InsertRack::SavedSlot> slots;
    for (const auto slot : saved)
    {
        if (! slot.hasType (slotType))
            continue;
        const int index = bk::tree::getInt (slot, slotIndex, -1);
        if (! juce::isPositiveAndBelow (index, bk::InsertRack::numSlots))
            continue;
        slots.push_back ({ index, bk::tree::getBool (slot, slotBypass, false), bk::tree::getString (slot, slotDesc),
                           bk::tree::getString (slot, slotState) });
    }
    live.inserts.restoreSlots (slots);
}

juce::String StateChunk::restoreSampleEditor (const juce::ValueTree& saved)
{
    live.samplePlayer.releaseAll();
    auto restored = bk::SampleEditState::fromTree (saved);

    // An edited sound names its own file as the source and the file it was
    // made from beside it: the sound comes from the first, the record keeps
    // the second (as before the save).
    const auto file = restored.src;
    const bool edited = saved.hasProperty (editOf);
    if (edited)
        restored.src = bk::storedPath (saved.getProperty (editOf).toString());

    // UNDO after the restore brings back the sound the editor holds now,
    // with its whole record: taken before the restored record goes in.
    const SampleEditorSound::RestoreUndo undo (live.sampleEditorSound);

    // Copied under the render lock: the audio thread reads the chop list when
    // it starts a note, so its old storage must not go while it reads.
    auto install = [this] (bk::SampleEditState edit)
    {
        const auto chops = edit.chops;
        live.staged.changeLive ([&] { std::swap (live.sampleEdit, edit); });
        live.samplePlayer.publishChops (chops);
    };
    install (restored);

    // What the edit's file must hold, and the sound itself when the state
    // carries it (saved before the file was written).
    KeptEdit::Identity expected;
    expected.frames = framesFrom (saved.getProperty (editFrames));
    expected.digest = KeptEdit::digestFromText (saved.getProperty (editDigest).toString());
    const bool firstMinute = saved.getProperty (editFirstMinute, false);
    juce::AudioBuffer<float> carried;
    double carriedRate = 0.0;
    if (edited)
        if (const auto* bytes = saved.getProperty (editAudio).getBinaryData())
        {
            carriedRate = saved.getProperty (editAudioRate, 0.0);
            carried = audioFromBytes (*bytes, SampleEditorSound::shortestEditorSound);
            if (! (carriedRate > 0.0 && std::isfinite (carriedRate)))
                carried = {};
            else if (carried.getNumSamples() > 0 && expected.digest.isEmpty())
                expected = KeptEdit::identityOf (carried, carriedRate);
        }

    // The saved source is loaded again when it is still there: an edit's own
    // file, where the state names it or under its name in this user's Edits
    // folder, whichever holds the audio the state recorded, or else the sound
    // the state carries; an unedited sound's file. A load sets its
    // own tempo guess and even slices, so the saved record goes in once more
    // afterwards: its name, tempo, effect settings and chops win, but for
    // chops at or past the end of the sound loaded. Without the sound an
    // unedited record stays and the editor keeps its sound.
    const bool named = file.isNotEmpty() && juce::File::isAbsolutePath (file);
    auto why = KeptEdit::Unusable::missing;
    juce::Array<KeptEdit::Place> lookedAt;
    bool loaded = false;
    if (edited)
    {
        if (named)
            why = live.sampleEditorSound.loadKeptEdit (file, restored.name, expected, firstMinute, &lookedAt);
        loaded = why == KeptEdit::Unusable::no;
        if (! loaded && carried.getNumSamples() > 0)
        {
            loaded = true;
            live.sampleEditorSound.restoreCarriedEdit (std::move (carried), carriedRate, restored.name, restored.src,
                                                       firstMinute);
        }
    }
    else if (named && juce::File (file).existsAsFile())
    {
        loaded = live.sampleEditorSound.loadSampleIntoEditor (file, restored.name);
    }

    if (loaded)
    {
        const int frames = live.sampleEditorSound.readEditorSound().length();
        auto& chops = restored.chops;
        for (int i = chops.size(); --i >= 0;)
            if (chops.getUnchecked (i) >= frames - SampleEditorSound::chopGuard)
                chops.remove (i);
        install (restored);
        return {};
    }
    if (! edited)
        return {};

    // An edit whose file is gone or damaged, and that the state does not
    // carry: its chops are not put on another sound, and the record stays as
    // saved, naming the file and its audio, so that the edit comes back with
    // the file.
    const juce::File keptFile = named ? juce::File (file) : juce::File();
    live.sampleEditorSound.keepUnreadableEdit (keptFile, restored.name, restored.src, expected, why, lookedAt);
    install (restored);
    // What is wrong with each file found and what brings the edit back; the
    // sample page names the files and the folder.
    return KeptEdit::problemLine (why, lookedAt, live.standalone);
}
} // namespace bk
