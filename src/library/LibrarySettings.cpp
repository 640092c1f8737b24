// The settings document "config.json": read at the start with what other
// processes kept beside it, saved under its lock or kept beside it while
// another process holds that, and written by a background job once it is
// free (see LibrarySaves.h).
#include "library/LibrarySaves.h"

#include "library/Library.h"

#include "base/BoundedParse.h"
#include "base/Paths.h"
#include "model/Documents.h"

#include <optional>

namespace bk
{
namespace
{
// The settings as they are on disk: a JSON object, or a new empty object when
// the file is missing, unreadable or holds anything else.
// `damaged` tells whether a file was there but could not be read; a link
// whose links lead in a circle is not damaged (`linkLoop` says so), nor is a
// FIFO or a device (`notAFile` says so).
juce::var readConfigObject (bool& damaged, bool* linkLoop = nullptr, bool* notAFile = nullptr)
{
    const auto file = LibrarySaves::configFile();
    auto problem = ReadProblem::none;
    const auto text = loadTextFile (file, documentLimits::settings.maxBytes, &problem);
    damaged = false;
    if (linkLoop != nullptr)
        *linkLoop = problem == ReadProblem::linkLoop;
    juce::var parsed;
    // Only a JSON object counts (a var that holds an array also says isObject).
    if (text.isNotEmpty() && parseJsonBounded (text, parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        return parsed;
    // A FIFO or a device holds no settings to read, and is no damaged file:
    // saves go into it, or are refused with a line that names it.
    damaged = problem != ReadProblem::missing && problem != ReadProblem::linkLoop && problem != ReadProblem::notAFile;
    if (problem == ReadProblem::notAFile && notAFile != nullptr)
        *notAFile = true;
    return juce::var (new juce::DynamicObject());
}

// The keys the library itself writes; everything else in the file belongs to
// other parts of the program.
bool isLibraryKey (const juce::Identifier& key)
{
    return key == juce::Identifier ("dirs") || key == juce::Identifier ("onboarded");
}

// The settings document: JSON in the multi-line layout with "\r\n" line ends.
juce::String configText (const juce::var& config)
{
    const auto text = juce::JSON::toString (config, false, 15);
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}

// The scan folders a settings object holds; none when it has no list.
std::optional<juce::StringArray> dirsIn (const juce::DynamicObject& settings)
{
    return unsaved::listIn (settings.getProperty ("dirs"));
}

// Every other library's kept settings beside the file (each writer's
// newest, but those of `except`): `taken` gets the files read and their
// writers' older ones, a damaged one is kept aside (and counted in
// `damaged`, when given).
std::vector<unsaved::SettingsChanges> readKeptSettings (const juce::String& except, std::vector<juce::File>& taken,
                                                        int* damaged = nullptr)
{
    const auto byWriter =
        unsaved::newestOfEachWriter (unsaved::listBeside (LibrarySaves::bytesOf (LibrarySaves::configFile())), except);
    std::vector<unsaved::SettingsChanges> kept;
    for (const auto& file : byWriter.newest)
    {
        auto changes = unsaved::readSettingsChanges (file.file);
        if (changes.status == unsaved::SettingsChanges::Status::missing)
            continue; // taken in by another process meanwhile
        if (changes.status == unsaved::SettingsChanges::Status::damaged)
        {
            unsaved::keepDamagedAside (file.file);
            if (damaged != nullptr)
                ++*damaged;
            continue;
        }
        kept.push_back (std::move (changes));
        taken.push_back (file.file);
        for (const auto& older : byWriter.older)
            if (older.writer == file.writer)
                taken.push_back (older.file);
    }
    return kept;
}

// Puts the writers' changes over `settings`, all writers' together (see
// unsaved::applyDirChanges): the folders `inFile` holds (the file's list, or
// none) with every writer's added and taken out, `order`'s first, and the
// onboarding flag a writer set. `inFile` becomes the folders then. A file
// without the list counts as holding `otherwise`.
void putChangesOver (juce::DynamicObject& settings, std::optional<juce::StringArray>& inFile,
                     const juce::StringArray& otherwise, const std::vector<const unsaved::SettingsChanges*>& writers,
                     const juce::StringArray& order = {})
{
    bool anyDirs = false;
    for (const auto* changes : writers)
    {
        anyDirs = anyDirs || changes->hasDirs;
        if (changes->hasOnboarded)
            settings.setProperty ("onboarded", changes->onboarded);
    }
    if (! anyDirs)
        return;
    const auto dirs = unsaved::applyDirChanges (inFile.value_or (otherwise), writers, order);
    settings.setProperty ("dirs", unsaved::listOf (dirs));
    inFile = dirs;
}

std::vector<const unsaved::SettingsChanges*> pointersTo (const std::vector<unsaved::SettingsChanges>& changes)
{
    std::vector<const unsaved::SettingsChanges*> out;
    for (const auto& c : changes)
        out.push_back (&c);
    return out;
}

// The base a file without the list counts as holding, where no writer of
// this library's own says: the first kept writer's.
juce::StringArray baseOf (const std::vector<unsaved::SettingsChanges>& kept)
{
    for (const auto& changes : kept)
        if (changes.hasDirs)
            return changes.dirsBefore;
    return {};
}

} // namespace

bool LibrarySaves::readConfig()
{
    bool damaged = false, linkLoop = false, notAFile = false;
    library.config = readConfigObject (damaged, &linkLoop, &notAFile);
    library.configDamaged = damaged;
    library.configLinkLoop = linkLoop;
    dirsSaved = library.scanDirs();
    const auto file = configFile();
    if (damaged)
        juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " is damaged and was not read");
    if (notAFile)
        juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " is " + whatIsThere (file)
                                  + " and was not read; saves go into it");
    if (linkLoop)
    {
        juce::Logger::writeToLog (
            "The settings file " + file.getFullPathName()
            + " was not read: its links lead in a circle. It is left as it is, and settings are not "
              "saved until the links are mended");
        return false;
    }
    // What other processes kept beside the file while they could not take its
    // lock is part of the settings from the start (the start's save puts it
    // into the file). The folders shown then are what this process's own
    // changes are changes of.
    // Any kept file found, damaged ones too, has the start save the settings
    // (which keeps a damaged settings file aside before it writes).
    auto inFile = dirsIn (*library.config.getDynamicObject());
    std::vector<juce::File> taken;
    int damagedKept = 0;
    const auto kept = readKeptSettings ({}, taken, &damagedKept);
    putChangesOver (*library.config.getDynamicObject(), inFile, baseOf (kept), pointersTo (kept));
    dirsSaved = library.scanDirs();
    return ! taken.empty() || damagedKept > 0;
}

void LibrarySaves::noteDirsChange (const juce::StringArray& before, const juce::StringArray& after)
{
    const auto now = juce::Time::currentTimeMillis();
    for (const auto& dir : after)
        if (! before.contains (dir))
            dirsChanged[dir] = now;
    for (const auto& dir : before)
        if (! after.contains (dir))
            dirsChanged[dir] = now;
}

unsaved::SettingsChanges LibrarySaves::ownSettingsChanges() const
{
    unsaved::SettingsChanges changes;
    changes.status = unsaved::SettingsChanges::Status::read;
    if (const auto* own = library.config.getDynamicObject())
    {
        changes.hasDirs = own->hasProperty ("dirs");
        changes.hasOnboarded = own->hasProperty ("onboarded");
        changes.onboarded = (bool) own->getProperty ("onboarded");
    }
    changes.dirs = library.scanDirs();
    changes.dirsBefore = dirsSaved;
    // A change whose time this library did not note (made to `config`
    // directly) counts as made now.
    changes.fileWrittenMs = juce::Time::currentTimeMillis();
    for (const auto& dir : changes.dirs)
        if (! changes.dirsBefore.contains (dir) && dirsChanged.count (dir) > 0)
            changes.dirsMade[dir] = dirsChanged.at (dir);
    for (const auto& dir : changes.dirsBefore)
        if (! changes.dirs.contains (dir) && dirsChanged.count (dir) > 0)
            changes.dirsMade[dir] = dirsChanged.at (dir);
    return changes;
}

bool LibrarySaves::saveConfig()
{
    // The message thread never waits for another writer: when the file is
    // held, the change is kept beside it at once, and a background job
    // writes it when the file is free.
    std::unique_lock<std::mutex> writing (configWriteMutex, std::try_to_lock);
    if (writing.owns_lock())
    {
        const DocumentLock shared (lockFolderOf (configFile()), 0);
        if (! shared.wasBusy())
            return writeSettingsHeld();
    }
    return keepSettingsBeside();
}

void LibrarySaves::catchUpDirsSaved()
{
    // A write of this library's kept settings, by its background job or by
    // another instance, leaves `inFile` in the file; what this library
    // changed since the kept file it took (`base`) goes on top of it, so
    // what it shows and the base of its next merge are that write.
    std::optional<juce::StringArray> inFile, base;
    {
        const std::lock_guard<std::mutex> sl (dirsMutex);
        if (dirsWrittenInBackground.has_value())
        {
            inFile = std::move (dirsWrittenInBackground->inFile);
            base = std::move (dirsWrittenInBackground->ownTaken);
        }
        dirsWrittenInBackground.reset();
        if (keptSettings.has_value()
            && ! unsaved::fileFor (bytesOf (configFile()), writerId, keptSettings->number).existsAsFile())
        {
            // Another instance took this library's kept settings into the
            // file: the file holds that write (or a later one) now.
            if (! inFile.has_value())
            {
                bool damaged = false;
                const auto file = readConfigObject (damaged);
                inFile = dirsIn (*file.getDynamicObject()).value_or (keptSettings->dirs);
            }
            base = keptSettings->dirs;
            keptSettings.reset();
        }
    }
    if (! inFile.has_value())
        return;
    if (auto* own = library.config.getDynamicObject(); own != nullptr && own->hasProperty ("dirs"))
    {
        auto since = ownSettingsChanges();
        since.dirsBefore = base.value_or (dirsSaved);
        own->setProperty ("dirs", unsaved::listOf (unsaved::applyDirChanges (*inFile, { &since }, since.dirs)));
    }
    dirsSaved = *inFile;
}

bool LibrarySaves::writeSettingsHeld()
{
    // The merge below starts from what this process's last write (or the
    // write that took in what it kept) left in the file.
    catchUpDirsSaved();
    // Other parts of the program keep their own keys in this file and write
    // it themselves. Start from the file as it is now, so that their latest
    // values survive, and put the library's own keys (and any key the file
    // has lost since it was read) over it.
    bool damagedNow = false;
    auto merged = readConfigObject (damagedNow);
    if (damagedNow && ! keepDamagedConfig())
    {
        // Never written over: what it holds could not be kept.
        noteSave (Document::settings, false, "the damaged settings file could not be moved aside");
        return false;
    }
    auto* target = merged.getDynamicObject();
    auto inFile = dirsIn (*target);
    std::vector<juce::File> taken;
    const auto kept = readKeptSettings (writerId, taken);

    // Other processes' kept changes and this one's own go on together, in
    // the order they were made. The instrument only ever sets the onboarding
    // flag, so the flag another process set stays, unless this one read a
    // file saying false before.
    const auto own = ownSettingsChanges();
    auto* ownObject = library.config.getDynamicObject();
    const bool ownDirs = ownObject != nullptr && ownObject->hasProperty ("dirs");
    auto writers = pointersTo (kept);
    // What the file holds without this process's changes: where a write
    // fails, they are told apart from it again next time.
    auto withoutOwn = inFile;
    putChangesOver (*target, withoutOwn, dirsSaved, writers);
    if (ownObject != nullptr)
        for (const auto& entry : ownObject->getProperties())
            if (isLibraryKey (entry.name) || ! target->hasProperty (entry.name))
                target->setProperty (entry.name, entry.value);
    if (ownDirs)
        writers.push_back (&own);
    putChangesOver (*target, inFile, dirsSaved, writers, own.dirs);
    const auto dirs = unsaved::listIn (target->getProperty ("dirs")).value_or (juce::StringArray());
    const auto before = withoutOwn.value_or (dirsSaved);

    library.config = merged;
    // The file may hold The Vexa's client token.
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (merged)) && out.commit();
    dirsSaved = written ? dirs : before;
    if (written)
    {
        dirsChanged.clear();
        for (const auto& file : taken)
            file.deleteFile();
        for (const auto& mine : unsaved::listBeside (bytesOf (configFile())))
            if (mine.writer == writerId)
                mine.file.deleteFile();
        const std::lock_guard<std::mutex> sl (dirsMutex);
        keptSettings.reset();
        dirsWrittenInBackground.reset();
    }
    noteSave (Document::settings, written, out.whyFailed());
    return written;
}

bool LibrarySaves::keepSettingsBeside()
{
    catchUpDirsSaved();
    const auto changes = ownSettingsChanges();
    const auto document = bytesOf (configFile());
    const auto number = ++keptNumber;
    juce::String why;
    if (! unsaved::writeSettingsChanges (unsaved::fileFor (document, writerId, number), changes, why))
    {
        noteSave (Document::settings, false,
                  juce::String (busyReason) + ", and the change could not be kept beside it: " + why);
        return false;
    }
    for (const auto& kept : unsaved::listBeside (document))
        if (kept.writer == writerId && kept.number < number)
            kept.file.deleteFile();
    {
        const std::lock_guard<std::mutex> sl (dirsMutex);
        keptSettings = KeptSettings { number, changes.dirs };
    }
    settingsOwed = false;
    if (! closing.load() && ! settingsJobQueued.exchange (true))
        settingsWork.post ([this] (const CancelFlag& stop) { writeSettingsWhenFree (stop); });
    return true;
}

void LibrarySaves::writeSettingsWhenFree (const CancelFlag& stop)
{
    const auto folder = lockFolderOf (configFile());
    const auto since = juce::Time::getMillisecondCounterHiRes();
    std::optional<DocumentLock> shared;
    shared.emplace (folder, keepAfterMs, &stop);
    bool told = false;
    while (shared->wasBusy())
    {
        // Stopped by the close: the kept change waits for the next save or
        // start of any instance.
        if (stop.isCancelled())
            return;
        // Told once the wait is long enough to notice (see takeIndexLock).
        if (! told && juce::Time::getMillisecondCounterHiRes() - since >= tellWaitingAfterMs)
        {
            noteWaiting (Document::settings);
            told = true;
        }
        shared.reset();
        shared.emplace (folder, lookAgainMs, &stop);
    }
    const std::lock_guard<std::mutex> writing (configWriteMutex);
    // A change kept after this is written by a job of its own.
    settingsJobQueued = false;

    // The file with every library's kept changes put over it, this one's
    // too (the message thread's `config` is not touched here).
    bool damagedNow = false;
    auto merged = readConfigObject (damagedNow);
    if (unsaved::listBeside (bytesOf (configFile())).empty())
    {
        // A save of this process's (or another's) took them in meanwhile.
        if (told)
            noteSave (Document::settings, true, {});
        return;
    }
    if (damagedNow && ! keepDamagedConfig())
    {
        noteSave (Document::settings, false, "the damaged settings file could not be moved aside");
        return;
    }
    auto inFile = dirsIn (*merged.getDynamicObject());
    std::vector<juce::File> taken;
    const auto kept = readKeptSettings ({}, taken);
    putChangesOver (*merged.getDynamicObject(), inFile, baseOf (kept), pointersTo (kept));
    // Which of this library's kept files went in, and the folders it held.
    std::optional<std::uint64_t> ownNumber;
    for (const auto& file : taken)
        for (const auto& k : unsaved::listBeside (bytesOf (configFile())))
            if (k.file == file && k.writer == writerId && (! ownNumber || *ownNumber < k.number))
                ownNumber = k.number;
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (merged)) && out.commit();
    if (written)
    {
        for (const auto& file : taken)
            file.deleteFile();
        // The message thread's next merge starts from what this write left
        // in the file (this library's kept change is in it now).
        const std::lock_guard<std::mutex> sl (dirsMutex);
        std::optional<juce::StringArray> ownTaken;
        if (ownNumber.has_value() && keptSettings.has_value() && keptSettings->number == *ownNumber)
            ownTaken = keptSettings->dirs;
        if (inFile.has_value())
            dirsWrittenInBackground = WrittenInBackground { *inFile, ownTaken };
        if (keptSettings.has_value()
            && ! unsaved::fileFor (bytesOf (configFile()), writerId, keptSettings->number).existsAsFile())
            keptSettings.reset();
    }
    noteSave (Document::settings, written, out.whyFailed());
}

bool LibrarySaves::keepDamagedConfig()
{
    const auto file = configFile();
    // A device or a pipe holds no settings to keep: saves go into it.
    if (isNeitherFileNorFolder (file))
    {
        library.configDamaged = false;
        return true;
    }
    const auto aside = moveDamagedDocumentAside (file);
    if (aside == juce::File() && (file.existsAsFile() || file.isSymbolicLink() || file.exists()))
    {
        juce::Logger::writeToLog ("The damaged settings file " + file.getFullPathName() + " could not be moved aside");
        return false;
    }
    if (aside != juce::File())
        juce::Logger::writeToLog ("The damaged settings file was kept as " + aside.getFullPathName());
    library.configDamaged = false;
    return true;
}

} // namespace bk
