#include "editor/browser/ResultExport.h"

#include "base/CheckedFileOutput.h"
#include "base/Counted.h"
#include "base/PathOutput.h"
#include "base/Paths.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace
{
// The text's bytes as valid UTF-8: every valid character kept, every byte
// that does not start or belong to one replaced by U+FFFD. Returns false
// when the text was valid already (and leaves `out` alone).
bool reencodeUtf8 (const juce::String& text, juce::String& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto n = std::strlen (text.toRawUTF8());
    if (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) n))
        return false;

    std::string valid;
    valid.reserve (n + 16);
    for (size_t i = 0; i < n;)
    {
        const auto lead = bytes[i];
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        bool ok = length > 0 && i + length <= n;
        for (size_t k = 1; ok && k < length; ++k)
            ok = (bytes[i + k] & 0xc0) == 0x80;
        if (ok && length > 1)
            ok = juce::CharPointer_UTF8::isValidString (text.toRawUTF8() + i, (int) length);
        if (ok)
        {
            valid.append (text.toRawUTF8() + i, length);
            i += length;
        }
        else
        {
            valid.append ("\xef\xbf\xbd");
            ++i;
        }
    }
    out = juce::String::fromUTF8 (valid.data(), (int) valid.size());
    return true;
}
} // namespace

juce::String csvField (const juce::String& text, bool* reencoded)
{
    juce::String valid;
    const bool changed = reencodeUtf8 (text, valid);
    if (reencoded != nullptr)
        *reencoded = changed;
    const auto& field = changed ? valid : text;

    // Spreadsheets run a cell as a formula when it starts with one of these,
    // also after a tab or a carriage return they skip.
    const auto first = field[0];
    const bool formula = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
    return "\"" + juce::String (formula ? "'" : "") + field.replace ("\"", "\"\"") + "\"";
}

juce::String csvText (const std::vector<SampleInfo>& results, int* reencodedRows)
{
    juce::String out;
    out.preallocateBytes ((size_t) results.size() * 160 + 64);
    out << csvHeader << "\n";
    int reencoded = 0;
    for (const auto& r : results)
    {
        bool a = false, b = false, c = false, d = false;
        out << csvField (r.name, &a) << ',' << csvField (r.cat, &b) << ',' << juce::String (wholeMs (r.dur)) << ','
            << (r.fav ? "1" : "0") << ',' << juce::String (r.rating) << ',' << csvField (r.tags.joinIntoString (" "), &c)
            << ',' << csvField (r.path, &d) << "\n";
        if (a || b || c || d)
            ++reencoded;
    }
    if (reencodedRows != nullptr)
        *reencodedRows = reencoded;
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
constexpr int copyBlockBytes = 256 * 1024;

juce::File partFileIn (const juce::File& folder)
{
    return folder.getNonexistentChildFile (".brakkon-part", ".tmp", false);
}
} // namespace

bool writeCsv (const juce::File& target, const juce::String& text, juce::String* why)
{
    // Where the chosen path leads (see PathOutput): a file written whole
    // beside itself and renamed into place, every byte checked to have
    // reached the disk; a link kept and the file at its end written; a
    // device or a pipe written in place, or refused. The folder must be there
    // already: an export makes none.
    const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    PathOutput out (target);
    if (out.ok() && out.write (crlf.toRawUTF8(), crlf.getNumBytesAsUTF8()))
        out.commit();
    if (! out.ok() && why != nullptr)
        *why = out.whyFailed();
    return out.ok();
}

namespace
{
enum class Copied
{
    whole,
    sourceFailed, // the source could not be opened or read whole
    targetFailed  // the copy could not be written whole
};

// Byte-for-byte copy into `to` (a new file), checked to the last byte;
// `error` gets the error number a failed write met.
Copied copyBytes (const juce::File& from, const juce::File& to, int& error)
{
    juce::FileInputStream in (from);
    if (! in.openedOk())
        return Copied::sourceFailed;
    CheckedFileOutput out (to);
    if (! out.ok())
    {
        error = out.error();
        return Copied::targetFailed;
    }
    const auto size = in.getTotalLength();
    juce::HeapBlock<char> block (copyBlockBytes);
    juce::int64 moved = 0;
    for (;;)
    {
        const int n = in.read (block.get(), copyBlockBytes);
        if (n < 0 || in.getStatus().failed())
            return Copied::sourceFailed;
        if (n == 0)
            break;
        if (! out.write (block.get(), (size_t) n))
        {
            error = out.error();
            return Copied::targetFailed;
        }
        moved += n;
    }
    if (moved != size)
        return Copied::sourceFailed; // it read other than its size said (a file still being written)
    error = out.finish();
    return error == 0 ? Copied::whole : Copied::targetFailed;
}

// Gives the finished temporary file the first free name from `wanted` on,
// never replacing a file that appeared meanwhile. Returns 0, or the error
// number of what failed.
int claimName (const juce::File& temp, juce::File wanted)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (wanted.exists())
            wanted = wanted.getNonexistentSibling (true);

        if (::link (temp.getFullPathName().toRawUTF8(), wanted.getFullPathName().toRawUTF8()) == 0)
            return 0;
        if (errno == EEXIST)
            continue;

        // A folder on a file system without hard links: rename, which is
        // atomic but would replace a file made between the check and here.
        if (wanted.exists())
            continue;
        errno = 0;
        if (::rename (temp.getFullPathName().toRawUTF8(), wanted.getFullPathName().toRawUTF8()) == 0)
            return 0;
        return errno != 0 ? errno : EIO;
    }
    return EEXIST;
}
} // namespace

CopyReport copyFiles (const std::vector<juce::File>& sources, const juce::File& folder, int maxCopies,
                      const CancelFlag* stop)
{
    CopyReport report;
    for (const auto& source : sources)
    {
        if (report.copied >= maxCopies || (stop != nullptr && stop->isCancelled()))
            break;
        if (! source.existsAsFile())
        {
            ++report.skipped;
            continue;
        }

        const auto wanted = folder.getChildFile (source.getFileName());
        const juce::TemporaryFile temp (wanted, partFileIn (folder));
        int error = 0;
        auto copied = copyBytes (source, temp.getFile(), error);
        if (copied == Copied::whole && (error = claimName (temp.getFile(), wanted)) != 0)
            copied = Copied::targetFailed;
        if (copied == Copied::whole)
        {
            ++report.copied;
        }
        else
        {
            ++report.failed;
            // The cause the copy met.
            report.causes.addIfNotAlreadyThere (copied == Copied::sourceFailed ? "couldn't read " + source.getFileName()
                                                                               : whyWriteFailed (error, wanted));
        }
        // The temporary file goes with `temp`; after a hard link the copy
        // stays under its new name.
    }
    return report;
}

juce::String copySummary (const CopyReport& report, const juce::File& folder)
{
    auto text = bk::counted (report.copied, "sound", "sounds") + " copied to " + folder.getFileName();
    if (report.failed > 0)
    {
        text << " (" << report.failed << " could not be copied";
        if (! report.causes.isEmpty())
            text << " - " << report.causes[0] << (report.causes.size() > 1 ? ", among others" : "");
        text << ")";
    }
    return text;
}
} // namespace bk::resultExport
