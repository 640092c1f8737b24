// The settings document "config.json": read at the start with what other
// processes kept beside it, saved under its lock or kept beside it while
// another process holds that, and written by a background job once it is
// free (see LibrarySaves.h).
#include "library/LibrarySaves.h"

#include "library/Library.h"

#include "base/BoundedParse.h"
#include "model/Documents.h"

namespace bk
{
namespace
{
// The settings as they are on disk: a JSON object, or a new empty object when
// the file is missing, unreadable or holds anything else.
// `damaged` tells whether a file was there but could not be read; a link
// whose links lead in a circle is not damaged (`linkLoop` says so).
juce::var readConfigObject (bool& damaged, bool* linkLoop = nullptr)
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
    damaged = problem != ReadProblem::missing && problem != ReadProblem::linkLoop;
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

// Puts another library's kept settings over `settings`. `inFile`: the
// folders as the file (with what was put over it so far) has them; a file
// without the list counts as the one that writer last read or wrote.
void putOver (juce::DynamicObject& settings, const unsaved::SettingsChanges& changes,
              std::optional<juce::StringArray>& inFile)
{
    if (changes.hasDirs)
    {
        const auto dirs = unsaved::mergeDirs (inFile.value_or (changes.dirsBefore), changes.dirs, changes.dirsBefore);
        settings.setProperty ("dirs", unsaved::listOf (dirs));
        inFile = dirs;
    }
    if (changes.hasOnboarded)
        settings.setProperty ("onboarded", changes.onboarded);
}

// Reads the newest kept settings of each writer but `except` and puts them
// over `settings`; the files read (and their writers' older ones) are added
// to `taken`, a damaged one is kept aside. True when any was there.
bool putKeptSettingsOver (juce::DynamicObject& settings, std::optional<juce::StringArray>& inFile,
                          const juce::String& except, std::vector<juce::File>& taken)
{
    const auto byWriter =
        unsaved::newestOfEachWriter (unsaved::listBeside (LibrarySaves::bytesOf (LibrarySaves::configFile())), except);
    bool any = false;
    for (const auto& kept : byWriter.newest)
    {
        const auto changes = unsaved::readSettingsChanges (kept.file);
        if (changes.status == unsaved::SettingsChanges::Status::missing)
            continue; // taken in by another process meanwhile
        any = true;
        if (changes.status == unsaved::SettingsChanges::Status::damaged)
        {
            unsaved::keepDamagedAside (kept.file);
            continue;
        }
        putOver (settings, changes, inFile);
        taken.push_back (kept.file);
        for (const auto& older : byWriter.older)
            if (older.writer == kept.writer)
                taken.push_back (older.file);
    }
    return any;
}

} // namespace

bool LibrarySaves::readConfig()
{
    bool damaged = false, linkLoop = false;
    library.config = readConfigObject (damaged, &linkLoop);
    library.configDamaged = damaged;
    library.configLinkLoop = linkLoop;
    dirsSaved = library.scanDirs();
    const auto file = configFile();
    if (damaged)
        juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " is damaged and was not read");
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
    // into the file); the folders the file holds stay what this process read.
    auto inFile = dirsIn (*library.config.getDynamicObject());
    std::vector<juce::File> taken;
    return putKeptSettingsOver (*library.config.getDynamicObject(), inFile, {}, taken);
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
    std::optional<juce::StringArray> inFile;
    {
        const std::lock_guard<std::mutex> sl (dirsMutex);
        if (dirsWrittenInBackground.has_value())
            inFile = std::move (dirsWrittenInBackground);
        dirsWrittenInBackground.reset();
        if (keptSettings.has_value()
            && ! unsaved::fileFor (bytesOf (configFile()), writerId, keptSettings->number).existsAsFile())
        {
            // Another instance took this library's kept settings into the
            // file: the file held their folders after that write.
            if (! inFile.has_value())
                inFile = keptSettings->dirs;
            keptSettings.reset();
        }
    }
    if (! inFile.has_value())
        return;
    // The folders that write left in the file are taken in as a save here
    // takes them (what others added joins this process's list, what they
    // took out leaves it), so the next merge starts from that write.
    if (auto* own = library.config.getDynamicObject(); own != nullptr && own->hasProperty ("dirs"))
        own->setProperty ("dirs", unsaved::listOf (unsaved::mergeDirs (*inFile, library.scanDirs(), dirsSaved)));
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
    // What other processes kept beside the file goes first; then this
    // process's own changes.
    auto inFile = dirsIn (*target);
    std::vector<juce::File> taken;
    putKeptSettingsOver (*target, inFile, writerId, taken);

    // The scan folders the file holds now; a file without the list (missing,
    // damaged, new) counts as the one this process last read or wrote.
    const auto dirsOnDisk = inFile.value_or (dirsSaved);
    const auto ownDirs = library.scanDirs();
    auto* own = library.config.getDynamicObject();
    if (own != nullptr)
        for (const auto& entry : own->getProperties())
            if (isLibraryKey (entry.name) || ! target->hasProperty (entry.name))
                target->setProperty (entry.name, entry.value);
    // The folders: this process's list in its order, less those another
    // process took out since this one last read or wrote the file, then
    // those another process added that this one did not take out. The
    // instrument only ever sets the onboarding flag, so the flag another
    // process set stays, unless this one read a file saying false before.
    auto dirs = dirsOnDisk;
    if (own != nullptr && own->hasProperty ("dirs"))
    {
        dirs = unsaved::mergeDirs (dirsOnDisk, ownDirs, dirsSaved);
        target->setProperty ("dirs", unsaved::listOf (dirs));
    }
    dirsSaved = dirsOnDisk;

    library.config = merged;
    // The file may hold The Vexa's client token.
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (merged)) && out.commit();
    if (written)
    {
        dirsSaved = dirs;
        for (const auto& file : taken)
            file.deleteFile();
        for (const auto& kept : unsaved::listBeside (bytesOf (configFile())))
            if (kept.writer == writerId)
                kept.file.deleteFile();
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
    unsaved::SettingsChanges changes;
    if (const auto* own = library.config.getDynamicObject())
    {
        changes.hasDirs = own->hasProperty ("dirs");
        changes.hasOnboarded = own->hasProperty ("onboarded");
        changes.onboarded = (bool) own->getProperty ("onboarded");
    }
    changes.dirs = library.scanDirs();
    changes.dirsBefore = dirsSaved;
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
    putKeptSettingsOver (*merged.getDynamicObject(), inFile, {}, taken);
    DocumentWriter out (configFile(), true);
    const bool written = out.write (configText (merged)) && out.commit();
    if (written)
    {
        for (const auto& file : taken)
            file.deleteFile();
        // The message thread's next merge starts from what this write left
        // in the file (this library's kept change is in it now).
        const std::lock_guard<std::mutex> sl (dirsMutex);
        if (inFile.has_value())
            dirsWrittenInBackground = *inFile;
        if (keptSettings.has_value()
            && ! unsaved::fileFor (bytesOf (configFile()), writerId, keptSettings->number).existsAsFile())
            keptSettings.reset();
    }
    noteSave (Document::settings, written, out.whyFailed());
}

bool LibrarySaves::keepDamagedConfig()
{
    const auto file = configFile();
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
