#include "processor/KeptEdit.h"

#include "base/Paths.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace bk
{
namespace
{
// The part of a sound's name that goes into its file's name.
juce::String namePart (const juce::String& name)
{
    auto kept = name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-").trim();
    if (kept.length() > 60)
        kept = kept.substring (0, 60).trimEnd();
    return kept.isEmpty() ? juce::String ("Edit") : kept;
}

// True when both paths lead to one file: the same path, or (through a link
// or another spelling of a folder) the same file on the same device.
bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat x, y;
    return ::stat (a.getFullPathName().toRawUTF8(), &x) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &y) == 0
           && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

juce::File KeptEdit::folder()
{
    return appDataDir().getChildFile ("Edits");
}

std::shared_ptr<KeptEdit> KeptEdit::forNewEdit (const juce::String& name)
{
    // 64 random bits: no other edit, of this instance or any other, takes
    // the same name.
    const auto unique = juce::Uuid().toString().substring (0, 16);
    const auto file = folder().getChildFile (namePart (name) + " " + unique + ".wav");
    return std::shared_ptr<KeptEdit> (new KeptEdit (file, true, State::unwritten, false, {}, Unusable::no));
}

juce::Array<juce::File> KeptEdit::placesToLook (const juce::File& named)
{
    juce::Array<juce::File> places { named };
    // A project from another machine or user names the file where that one
    // kept it; this user keeps edits in their own Edits folder.
    const auto name = named.getFileName();
    if (name.isNotEmpty())
        if (const auto own = folder().getChildFile (name); ! sameFile (own, named))
            places.add (own);
    return places;
}

KeptEdit::Unusable KeptEdit::unusableFrom (const juce::Array<Place>& places)
{
    for (const auto& place : places)
        if (place.found != Found::notThere)
            return Unusable::damaged;
    return Unusable::missing;
}

KeptEdit::Place KeptEdit::Place::notAFileAt (const juce::File& file)
{
    Place place { file, Found::notThere, {} };
    if (file.isDirectory())
    {
        place.found = Found::folder;
        return place;
    }
    // A link whose target is not there: JUCE's checks follow it and find
    // nothing.
    char target[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
    if (length >= 0)
    {
        place.found = Found::brokenLink;
        place.leadsTo = juce::String::fromUTF8 (target, (int) length);
    }
    return place;
}

juce::String KeptEdit::whatIsWrong (const Place& place)
{
    switch (place.found)
    {
        case Found::unreadable:
            return "is unreadable";
        case Found::cutShort:
            return "is cut short";
        case Found::otherAudio:
            return "holds other audio";
        case Found::folder:
            return "is a folder";
        case Found::brokenLink:
            return place.leadsTo.isEmpty() ? juce::String ("is a link to nothing")
                                           : "is a link to " + place.leadsTo + ", which is not there";
        case Found::notThere:
            break;
    }
    return "is not there";
}

juce::StringArray KeptEdit::placesWithFaults (Unusable why, const juce::Array<Place>& places)
{
    juce::StringArray lines;
    for (const auto& place : places)
        if (why != Unusable::damaged || place.found != Found::notThere)
            lines.add (place.file.getFullPathName() + " " + whatIsWrong (place));
    return lines;
}

juce::String KeptEdit::faultsBriefly (Unusable why, const juce::Array<Place>& places)
{
    if (places.isEmpty())
        return "the state names no file for it";
    if (why != Unusable::damaged)
        return places.size() == 1 ? "its file is not there" : "its file is neither where it was saved nor in Edits";
    juce::StringArray parts;
    for (int i = 0; i < places.size(); ++i)
    {
        const auto& place = places.getReference (i);
        if (place.found == Found::notThere)
            continue;
        // A link's target is told on the sample page; here what it is.
        auto brief = place;
        brief.leadsTo.clear();
        const auto who = places.size() == 1 ? "its file " : i == 0 ? "the saved file " : "the one in Edits ";
        parts.add (who + whatIsWrong (brief));
    }
    return parts.joinIntoString (", ");
}

juce::String KeptEdit::whatBringsItBack (Unusable why, bool standalone, const juce::String& where)
{
    // Whatever the state names, this user's Edits folder is looked in: the
    // right file put there is found by the next restore, which loading the
    // state again makes.
    const juce::String then = standalone ? "load the state again or restart the app" : "load the project again";
    return (why == Unusable::damaged ? "put the right one into " : "copy its file into ") + where + ", then " + then;
}

juce::String KeptEdit::problemLine (Unusable why, const juce::Array<Place>& places, bool standalone)
{
    const auto what = why == Unusable::damaged ? juce::String ("SAMPLEVORN's edited sound was not restored: ")
                                               : juce::String ("SAMPLEVORN's edited sound is missing: ");
    return what + faultsBriefly (why, places) + " - " + whatBringsItBack (why, standalone, "Edits");
}

bool KeptEdit::makeFolder()
{
    return folder().isDirectory() || folder().createDirectory().wasOk();
}

juce::String KeptEdit::whereLooked (Unusable why, const juce::Array<Place>& places)
{
    if (why == Unusable::damaged)
    {
        // This user's Edits folder is looked in whatever the state names, so
        // the right file put there is found.
        auto parts = placesWithFaults (why, places);
        parts.add ("put the right one into " + folder().getFullPathName());
        return parts.joinIntoString ("; ");
    }
    juce::StringArray parts;
    for (const auto& place : places)
        parts.add (place.file.getFullPathName());
    if (parts.isEmpty())
        return "the state names no file for it";
    return "looked for " + parts.joinIntoString (" and ");
}

std::shared_ptr<KeptEdit> KeptEdit::forSavedFile (const juce::File& file, Identity identity, Unusable unusable,
                                                  juce::Array<Place> lookedAt)
{
    if (unusable == Unusable::no)
        lookedAt.clear();
    return std::shared_ptr<KeptEdit> (
        new KeptEdit (file, false, State::written, true, std::move (identity), unusable, std::move (lookedAt)));
}

juce::String KeptEdit::digestOf (const juce::AudioBuffer<float>& audio, double rate)
{
    // FNV-1a over the frames' bits (left, then right) and the rate.
    juce::uint64 digest = 0xcbf29ce484222325ull;
    const auto mix = [&digest] (juce::uint64 word, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
        {
            digest ^= (word >> (8 * i)) & 0xff;
            digest *= 0x100000001b3ull;
        }
    };
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const bool silent = audio.hasBeenCleared() || channels == 0;
    for (int i = 0; i < frames; ++i)
        for (int c : { 0, channels > 1 ? 1 : 0 })
        {
            const float v = silent ? 0.0f : audio.getSample (c, i);
            juce::uint32 bits;
            std::memcpy (&bits, &v, sizeof (bits));
            mix (bits, 4);
        }
    juce::uint64 rateBits;
    std::memcpy (&rateBits, &rate, sizeof (rateBits));
    mix (rateBits, 8);
    return juce::String::toHexString ((juce::int64) digest).paddedLeft ('0', 16);
}

KeptEdit::Identity KeptEdit::identityOf (const juce::AudioBuffer<float>& audio, double rate)
{
    return { audio.getNumSamples(), digestOf (audio, rate) };
}

juce::String KeptEdit::digestFromText (const juce::String& text)
{
    const auto digest = text.trim().toLowerCase();
    return digest.length() == 16 && digest.containsOnly ("0123456789abcdef") ? digest : juce::String();
}

juce::File KeptEdit::fileForSound (const juce::String& name, const juce::String& digest)
{
    return folder().getChildFile (namePart (name) + " " + digest + ".wav");
}

std::shared_ptr<KeptEdit> KeptEdit::forRestoredSound (const juce::File& file, bool alreadyThere, Identity identity)
{
    return std::shared_ptr<KeptEdit> (new KeptEdit (file, true, alreadyThere ? State::written : State::unwritten, true,
                                                    std::move (identity), Unusable::no));
}

KeptEdit::KeptEdit (juce::File file, bool ownFile, State initial, bool isNamed, Identity identity, Unusable unusable,
                    juce::Array<Place> lookedAt)
    : target (std::move (file)), own (ownFile), whyUnusable (unusable), places (std::move (lookedAt)),
      current (initial), named (isNamed), known (std::move (identity))
{
}

KeptEdit::Identity KeptEdit::identity() const
{
    const std::lock_guard<std::mutex> l (lock);
    return known;
}

void KeptEdit::setIdentity (const Identity& identity)
{
    const std::lock_guard<std::mutex> l (lock);
    known = identity;
}

KeptEdit::~KeptEdit()
{
    // Nothing else holds it: the sound is out of the editor and its
    // histories, and no write of it runs.
    if (own && ! named && current == State::written)
        target.deleteFile();
}

void KeptEdit::setShown (bool isShown)
{
    const std::lock_guard<std::mutex> l (lock);
    shown = isShown;
}

bool KeptEdit::startWrite()
{
    const std::lock_guard<std::mutex> l (lock);
    if (! own || (current != State::unwritten && current != State::failed))
        return false;
    current = State::queued;
    return true;
}

bool KeptEdit::beginWrite()
{
    const std::lock_guard<std::mutex> l (lock);
    if (current != State::queued)
        return false;
    if (! shown && ! named)
    {
        // Replaced before its turn came: not written unless it comes back.
        current = State::unwritten;
        return false;
    }
    current = State::writing;
    return true;
}

bool KeptEdit::finishWrite (bool ok, const juce::String& why)
{
    const std::lock_guard<std::mutex> l (lock);
    current = ok ? State::written : State::failed;
    failure = ok ? juce::String() : why;
    const bool first = ! ok && ! failedBefore;
    failedBefore = failedBefore || ! ok;
    return first;
}

KeptEdit::State KeptEdit::name()
{
    const std::lock_guard<std::mutex> l (lock);
    named = true;
    return current;
}

KeptEdit::State KeptEdit::state() const
{
    const std::lock_guard<std::mutex> l (lock);
    return current;
}

juce::String KeptEdit::whyFailed() const
{
    const std::lock_guard<std::mutex> l (lock);
    return failure;
}
} // namespace bk
