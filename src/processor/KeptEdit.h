#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace bk
{
// The file of its own that an edited sample-editor sound is kept in, so that
// a saved state can name it as the sound's source: a trimmed, cut, faded,
// reversed, stretched or printed sound, or a capture, is no longer what any
// file of the user's holds.
//
// Each edit gets a new file in the "Edits" folder of the data folder, under
// a name no other edit has (the sound's name and 16 random hex digits), and
// it is written once, in 32-bit float so that it reads back sample for
// sample, on one of the processor's background jobs: never on the audio
// thread, never while a host waits for the state, and never again while the
// sound stays as it is. A write whose sound was replaced before it started
// is skipped, unless a saved state names it already.
//
// A sound a restored state carries in itself (saved before its file was
// written) is kept in a file named after the sound's digest instead, so that
// restoring that state again finds the file and writes nothing more.
//
// A saved state names the file and records what identifies its audio: its
// length in frames and the digest of its frames and rate. A restore looks
// for the file where the state names it and then under the same name in
// this user's own "Edits" folder (a project from another machine, or from
// another user's data folder, names that one's), and takes the first that
// holds the recorded audio: a damaged file at one place never hides the
// right one at the other.
//
// What removes the files: a file no saved state has named is deleted when
// its sound has left the editor and its undo and redo histories (or the
// instrument closes). A file a saved state named, or one made for a sound a
// state carried, is never removed by the instrument: a host project, or an
// older copy of one, may still need it.
//
// Threads: the editor's thread makes and installs them; the background job
// writes; the host's saving thread names them. Every field is under `lock`;
// the audio thread never touches one.
class KeptEdit
{
public:
    // Where the kept edits go: "Edits" in the data folder.
    static juce::File folder();

    // What identifies the audio a kept file holds: its length in frames and
    // the 64-bit digest of its frames and rate as 16 hex digits (what the
    // name of a carried sound's file ends in). Either may be unknown (0,
    // empty): a state saved before they were recorded, or a save that came
    // before the digest was taken.
    struct Identity
    {
        int frames = 0;
        juce::String digest;

        // True when the audio matches as far as both know it.
        bool matches (const Identity& other) const noexcept
        {
            return (frames <= 0 || other.frames <= 0 || frames == other.frames)
                   && (digest.isEmpty() || other.digest.isEmpty() || digest == other.digest);
        }
    };

    // The FNV-1a digest of a sound's frames (their float bits, left then
    // right) and rate, as 16 hex digits; and the identity of that sound.
    static juce::String digestOf (const juce::AudioBuffer<float>& audio, double rate);
    static Identity identityOf (const juce::AudioBuffer<float>& audio, double rate);
    // A digest as a state records it: 16 hex digits, else empty.
    static juce::String digestFromText (const juce::String& text);

    // Why a saved kept file could not be used.
    enum class Unusable
    {
        no,      // it is used
        missing, // gone from where the state names it, and not in this user's Edits
        damaged, // every file found is unreadable, cut short, or not the audio the state recorded, or a
                 // folder or a link to nothing stands where one was looked for
    };

    // What a restore found at one place it looked for a saved kept file.
    enum class Found
    {
        notThere,   // nothing at that path
        unreadable, // no sound this instrument can read
        cutShort,   // less audio than its header says
        otherAudio, // a whole sound, but not the audio the state recorded
        folder,     // a folder
        brokenLink, // a link to something that is not there
    };
    struct Place
    {
        juce::File file;
        Found found = Found::notThere;
        juce::String leadsTo; // a broken link's target, as the link holds it

        // What stands at a path that holds no file: nothing, a folder, or a
        // link to something that is not there.
        static Place notAFileAt (const juce::File& file);
    };

    // Where a restore looks for the file a saved state names, in order: the
    // path the state names, then the file of that name in this user's Edits
    // folder, unless that is the same file (it is then looked at once).
    static juce::Array<juce::File> placesToLook (const juce::File& named);

    // Why none of the places was taken: damaged when a file was found at
    // any, missing when none held one.
    static Unusable unusableFrom (const juce::Array<Place>& places);

    // The words every line about an edit that was not taken is made of, so
    // the window, its sample page and the headless host say the same:
    //
    // For the line that refuses a state whose edit was not taken: every
    // file found with what is wrong with it, and the folder the right one
    // goes into (where the next restore finds it, whatever the state names);
    // or, when none was found, every place looked in.
    static juce::String whereLooked (Unusable why, const juce::Array<Place>& places);
    // Each place's path with what is wrong there (found places only when
    // something was found): "/x/Hat 1f.wav is cut short".
    static juce::StringArray placesWithFaults (Unusable why, const juce::Array<Place>& places);
    // The same without paths, by where each is: "its file is cut short" when
    // the state names a file in this user's Edits, else "the saved file ...,
    // the one in Edits ...".
    static juce::String faultsBriefly (Unusable why, const juce::Array<Place>& places);
    // What is wrong at a place, after its name: "is cut short".
    static juce::String whatIsWrong (const Place& place);
    // What to do: the right file into this user's Edits folder (made when the
    // restore found it missing, so that it is there to be named), then load
    // the state again: in a host, the project; in the Standalone, the state
    // it loaded, or a restart, which loads the state it kept. `where` names
    // the folder ("Edits", or its path).
    static juce::String whatBringsItBack (Unusable why, bool standalone, const juce::String& where);
    // The status line's line: what was not restored, what is wrong with each
    // file found, and what brings it back.
    static juce::String problemLine (Unusable why, const juce::Array<Place>& places, bool standalone);
    // The folder the right file goes into, made if it is not there; a
    // restore that refuses an edit calls it. False when it cannot be made.
    static bool makeFolder();

    // The file for a new edit of the sound shown as `name`; nothing is
    // written yet.
    static std::shared_ptr<KeptEdit> forNewEdit (const juce::String& name);

    // A file that already holds the sound (a state restored from it), or
    // that a restored state names while it is missing or damaged
    // (`unusable`, with the identity the state recorded, and the places the
    // restore looked at: see lookedAt): never written and never removed.
    static std::shared_ptr<KeptEdit> forSavedFile (const juce::File& file, Identity identity, Unusable unusable,
                                                   juce::Array<Place> lookedAt = {});

    // The file of a sound a restored state carries in itself: its name
    // follows from the sound (its name and its digest), so that every
    // restore of the same sound finds the same file.
    static juce::File fileForSound (const juce::String& name, const juce::String& digest);

    // That file as the sound's kept edit: written unless `alreadyThere` (it
    // holds the sound already), and never removed, since the sound came from
    // a saved state.
    static std::shared_ptr<KeptEdit> forRestoredSound (const juce::File& file, bool alreadyThere, Identity identity);

    ~KeptEdit();

    const juce::File& file() const noexcept { return target; }

    // Why a restored state's file is not the sound (the editor then holds
    // none); no for every other.
    Unusable unusable() const noexcept { return whyUnusable; }

    // For an unusable file, every place the restore looked and what it
    // found there (see placesToLook). Empty otherwise.
    const juce::Array<Place>& lookedAt() const noexcept { return places; }

    // What identifies the audio the file holds or is to hold, as far as it
    // is known: set when the edit is written, and taken from the state that
    // named it.
    Identity identity() const;
    void setIdentity (const Identity&);

    enum class State
    {
        unwritten, // no write is under way (none started, or one was skipped)
        queued,    // a write job waits
        writing,
        written,
        failed,
    };

    // The sound is in the editor now (shown) or no longer: a write that
    // starts while its sound is neither shown nor named is skipped.
    void setShown (bool shown);

    // True when a write must be started for this file (none is queued,
    // running or done, or the last one failed); it then counts as queued.
    bool startWrite();

    // The job: true when the write is still wanted (it then counts as
    // writing); finishWrite tells how it ended.
    bool beginWrite();
    // True when this write failed and no earlier write of the file had: a
    // failure to tell (once for each edit, however often saves retry it).
    bool finishWrite (bool ok, const juce::String& why);

    // A state being saved names the file: it is never removed from now on.
    // Returns how far its write has got.
    State name();

    State state() const;
    // Why the last write failed; empty otherwise.
    juce::String whyFailed() const;

private:
    KeptEdit (juce::File file, bool ownFile, State initial, bool named, Identity identity, Unusable unusable,
              juce::Array<Place> lookedAt = {});

    const juce::File target;
    const bool own; // written here: removed when no saved state named it
    const Unusable whyUnusable;
    const juce::Array<Place> places;

    mutable std::mutex lock;
    State current;
    bool named;
    bool shown = false;
    bool failedBefore = false;
    juce::String failure;
    Identity known;
};
} // namespace bk
