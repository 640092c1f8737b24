#include "editor/browser/ResultExport.h"

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace bk::resultExport
{
juce::int64 wholeMs (double ms)
{
    if (! std::isfinite (ms))
        return 0;
    constexpr double limit = 9007199254740992.0; // 2^53
    return (juce::int64) std::trunc (juce::jlimit (-limit, limit, ms));
}

juce::String csvField (const juce::String& text)
{
    const auto first = text[0];
    const bool formula = first == '=' || first == '+' || first == '-' || first == '@';
    return "\"" + juce::String (formula ? "'" : "") + text.replace ("\"", "\"\"") + "\"";
}

juce::String csvText (const std::vector<SampleInfo>& results)
{
    juce::String out;
    out.preallocateBytes ((size_t) results.size() * 160 + 64);
    out << csvHeader << "\n";
    for (const auto& r : results)
        out << csvField (r.name) << ',' << csvField (r.cat) << ',' << juce::String (wholeMs (r.dur)) << ','
            << (r.fav ? "1" : "0") << ',' << juce::String (r.rating) << ',' << csvField (r.tags.joinIntoString (" "))
            << ',' << csvField (r.path) << "\n";
    return out;
}

juce::File csvTarget (const juce::File& chosen)
{
    return chosen.withFileExtension (".csv");
}

namespace
{
// A hidden file beside the target to write into first. Its name is short, so
// that any name the target may have still leaves room for it.
juce::File partFileIn (const juce::File& folder)
{
    return folder.getNonexistentChildFile (".brakkon-part", ".tmp", false);
}
} // namespace

bool writeCsv (const juce::File& target, const juce::String& text)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const juce::TemporaryFile temp (target, partFileIn (target.getParentDirectory()));
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
        if (! out.write (crlf.toRawUTF8(), crlf.getNumBytesAsUTF8()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

namespace
{
// Byte-for-byte copy into `to`, checked to the last byte.
bool copyBytes (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream in (from);
    if (! in.openedOk())
        return false;
    juce::FileOutputStream out (to);
    if (! out.openedOk())
        return false;
    const auto size = in.getTotalLength();
    if (out.writeFromInputStream (in, -1) != size)
        return false;
    out.flush();
    return out.getStatus().wasOk() && ! in.getStatus().failed();
}

// Gives the finished temporary file the first free name from `wanted` on,
// never replacing a file that appeared meanwhile. Returns false when it
// could not be named.
bool claimName (const juce::File& temp, juce::File wanted)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (wanted.exists())
            wanted = wanted.getNonexistentSibling (true);

        if (::link (temp.getFullPathName().toRawUTF8(), wanted.getFullPathName().toRawUTF8()) == 0)
            return true;
        if (errno == EEXIST)
            continue;

        // A folder on a file system without hard links: rename, which is
        // atomic but would replace a file made between the check and here.
        return ! wanted.exists() && temp.moveFileTo (wanted);
    }
    return false;
}
} // namespace

CopyReport copyFiles (const std::vector<juce::File>& sources, const juce::File& folder, int maxCopies,
                      const std::atomic<bool>* stop)
{
    CopyReport report;
    for (const auto& source : sources)
    {
        if (report.copied >= maxCopies || (stop != nullptr && stop->load()))
            break;
        if (! source.existsAsFile())
        {
            ++report.skipped;
            continue;
        }

        const auto wanted = folder.getChildFile (source.getFileName());
        const juce::TemporaryFile temp (wanted, partFileIn (folder));
        if (copyBytes (source, temp.getFile()) && claimName (temp.getFile(), wanted))
            ++report.copied;
        else
            ++report.failed;
        // The temporary file goes with `temp`; after a hard link the copy
        // stays under its new name.
    }
    return report;
}
} // namespace bk::resultExport
