#include "editor/browser/ResultExport.h"

#include "base/Paths.h"

#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace bk::resultExport;

juce::File freshFolder (const juce::String& name)
{
    auto f = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("export").getChildFile (name);
    f.deleteRecursively();
    f.createDirectory();
    return f;
}

bk::SampleInfo info (const juce::String& name, const juce::String& path = "/s/a.wav")
{
    bk::SampleInfo s;
    s.name = name;
    s.path = path;
    s.cat = "Kick";
    return s;
}

TEST (ResultExport, FieldsAreQuotedAndFormulaStartsStayText)
{
    struct Case
    {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        { "plain", "\"plain\"" },
        { "a\"b", "\"a\"\"b\"" },
        { "", "\"\"" },
        { "comma, and blank", "\"comma, and blank\"" },
        { "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"" },
        { "+1", "\"'+1\"" },
        { "-2+3", "\"'-2+3\"" },
        { "@SUM(A1)", "\"'@SUM(A1)\"" },
        { "a=b", "\"a=b\"" },
        { " =x", "\" =x\"" },
        { "\t=1+1", "\"'\t=1+1\"" },
        { "\r=1+1", "\"'\r=1+1\"" },
        { "\r\n=1", "\"'\r\n=1\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (csvField (c.text), juce::String (c.field)) << c.text;
}

TEST (ResultExport, TableHasTheHeaderAndOneLinePerResult)
{
    auto a = info ("a\"b", "/s/a\"b.wav");
    a.dur = 412.9;
    a.fav = true;
    a.rating = 3;
    a.tags = { "punchy", "dark" };
    auto b = info ("=cmd|' /C calc'!A0", "/s/b.wav");
    b.dur = 999.9;
    b.cat = "808/Bass";
    auto d = info (juce::String::fromUTF8 ("two\nlines,\t\xc3\xa9t\xc3\xa9"), "-/@x.wav");
    d.tags = { "=1", "b" };
    auto c = info ("nan", "/s/c.wav");
    c.dur = std::numeric_limits<double>::quiet_NaN();
    c.rating = -1;

    EXPECT_EQ (csvText ({ a, b, d, c }),
               juce::String::fromUTF8 ("name,category,duration_ms,favorite,rating,tags,path\n"
                                       "\"a\"\"b\",\"Kick\",412,1,3,\"punchy dark\",\"/s/a\"\"b.wav\"\n"
                                       "\"'=cmd|' /C calc'!A0\",\"808/Bass\",999,0,0,\"\",\"/s/b.wav\"\n"
                                       "\"two\nlines,\t\xc3\xa9t\xc3\xa9\",\"Kick\",0,0,0,\"'=1 b\",\"'-/@x.wav\"\n"
                                       "\"nan\",\"Kick\",0,0,-1,\"\",\"/s/c.wav\"\n"));
    EXPECT_EQ (csvText ({}), juce::String ("name,category,duration_ms,favorite,rating,tags,path\n"));
}

TEST (ResultExport, WholeMillisecondsTruncateTowardZero)
{
    EXPECT_EQ (wholeMs (412.9), 412);
    EXPECT_EQ (wholeMs (-3.7), -3);
    EXPECT_EQ (wholeMs (std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ (wholeMs (1.0e300), 9007199254740992LL);
}

TEST (ResultExport, CsvIsWrittenWithCrLfAndNoByteOrderMark)
{
    const auto folder = freshFolder ("csv");
    const auto target = folder.getChildFile ("out.csv");
    ASSERT_TRUE (writeCsv (target, juce::String::fromUTF8 ("name\n\"caf\xc3\xa9\"\n")));
    juce::MemoryBlock mb;
    target.loadFileAsData (mb);
    EXPECT_EQ (std::string ((const char*) mb.getData(), mb.getSize()), std::string ("name\r\n\"caf\xc3\xa9\"\r\n"));
    // Only the target is left: no temporary beside it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    EXPECT_EQ (csvTarget (folder.getChildFile ("results.txt")).getFileName(), "results.csv");
    EXPECT_EQ (csvTarget (folder.getChildFile ("results")).getFileName(), "results.csv");
}

// A file name from a disk written in another encoding is not valid UTF-8:
// its stray bytes must not swallow the quote after them (which would shift
// the next fields and let a formula through). They are written as U+FFFD and
// counted, so the status can say so.
TEST (ResultExport, NamesThatAreNotValidUtf8AreReencodedAndCounted)
{
    // A raw Latin-1 "é" (0xe9 claims two more bytes) just before a quote.
    const juce::String broken (juce::CharPointer_UTF8 ("caf\xe9\",\"=1+1"));
    ASSERT_FALSE (juce::CharPointer_UTF8::isValidString (broken.toRawUTF8(), (int) std::strlen (broken.toRawUTF8())));

    bool reencoded = false;
    EXPECT_EQ (csvField (broken, &reencoded), juce::String::fromUTF8 ("\"caf\xef\xbf\xbd\"\",\"\"=1+1\""));
    EXPECT_TRUE (reencoded);
    EXPECT_EQ (csvField (juce::String::fromUTF8 ("caf\xc3\xa9"), &reencoded), juce::String::fromUTF8 ("\"caf\xc3\xa9\""));
    EXPECT_FALSE (reencoded);

    // A lone lead byte at the very end, a cut four-byte character, a stray
    // continuation byte.
    for (const char* raw : { "tail\xc3", "cut\xf0\x9f\x98", "stray\x80x" })
    {
        const juce::String text ((juce::CharPointer_UTF8 (raw)));
        const auto field = csvField (text, &reencoded);
        EXPECT_TRUE (reencoded) << raw;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (field.toRawUTF8(), (int) std::strlen (field.toRawUTF8()))) << raw;
        EXPECT_TRUE (field.endsWithChar ('"')) << raw;
    }

    int rows = 0;
    const auto table = csvText ({ info (broken, "/s/ok.wav"), info ("fine"), info ("x", juce::String (juce::CharPointer_UTF8 ("/s/\xff.wav"))) }, &rows);
    EXPECT_EQ (rows, 2);
    const auto lines = juce::StringArray::fromLines (table.trimEnd());
    ASSERT_EQ (lines.size(), 4);
    EXPECT_TRUE (lines[1].endsWith (",\"/s/ok.wav\"")) << lines[1];
}

// A disk that fills up during the export cuts the write short without an
// error from the stream: the export reports failure and leaves the file that
// was there, and a copy of sounds counts the cut file as failed.
TEST (ResultExport, AnExportOntoAFullDiskFailsAndKeepsTheOldFile)
{
    const auto folder = freshFolder ("csvfull");
    const auto target = folder.getChildFile ("results.csv");
    ASSERT_TRUE (writeCsv (target, "old\n"));
    juce::String text;
    for (int i = 0; i < 2000; ++i)
        text << "\"name " << i << "\",\"Kick\",12,0,0,\"\",\"/s/kick " << i << ".wav\"\n";

    const auto source = folder.getChildFile ("big.wav");
    juce::MemoryBlock bytes (40000, true);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto out = freshFolder ("csvfull-out");
    {
        const bk::test::FileSizeLimit full (8192);
        juce::String why;
        EXPECT_FALSE (writeCsv (target, text, &why));
        EXPECT_EQ (why, "the disk is full");
        const auto report = copyFiles ({ source }, out, 10);
        EXPECT_EQ (report.copied, 0);
        EXPECT_EQ (report.failed, 1);
        // The same words the CSV export gives for its file.
        EXPECT_EQ (report.causes, juce::StringArray ("the disk is full"));
    }
    EXPECT_EQ (target.loadFileAsString(), "old\r\n");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    EXPECT_TRUE (writeCsv (target, text));
}

TEST (ResultExport, FailedCsvWriteLeavesTheTargetAndNoTemporary)
{
    const auto folder = freshFolder ("csvfail");
    const auto dirTarget = folder.getChildFile ("taken.csv");
    ASSERT_TRUE (dirTarget.createDirectory());
    EXPECT_FALSE (writeCsv (dirTarget, "x\n"));
    EXPECT_TRUE (dirTarget.isDirectory());
    EXPECT_FALSE (writeCsv (folder.getChildFile ("missing").getChildFile ("r.csv"), "x\n"));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (ResultExport, CopiesTakeFreeNamesAndNeverReplace)
{
    const auto src = freshFolder ("src");
    const auto out = freshFolder ("out");
    src.getChildFile ("one").createDirectory();
    src.getChildFile ("two").createDirectory();
    const auto k1 = src.getChildFile ("one").getChildFile ("kick.wav");
    const auto k2 = src.getChildFile ("two").getChildFile ("kick.wav");
    ASSERT_TRUE (k1.replaceWithText ("first"));
    ASSERT_TRUE (k2.replaceWithText ("second"));
    ASSERT_TRUE (out.getChildFile ("kick.wav").replaceWithText ("kept"));

    const auto report = copyFiles ({ k1, src.getChildFile ("gone.wav"), src.getChildFile ("one"), k2 }, out, 100);
    EXPECT_EQ (report.copied, 2);
    EXPECT_EQ (report.skipped, 2);
    EXPECT_EQ (report.failed, 0);
    EXPECT_EQ (out.getChildFile ("kick.wav").loadFileAsString(), "kept");
    EXPECT_EQ (out.getChildFile ("kick(2).wav").loadFileAsString(), "first");
    EXPECT_EQ (out.getChildFile ("kick(3).wav").loadFileAsString(), "second");
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
}

TEST (ResultExport, CopyStopsAtTheCapAndCountsFailures)
{
    const auto src = freshFolder ("many");
    const auto out = freshFolder ("manyout");
    std::vector<juce::File> files;
    for (int i = 0; i < 150; ++i)
    {
        files.push_back (src.getChildFile ("s" + juce::String (i) + ".aif"));
        ASSERT_TRUE (files.back().replaceWithText (juce::String (i)));
    }
    // A file whose size says 0 but that reads more: the copy cannot be
    // checked, so it fails and leaves nothing.
    files.insert (files.begin(), juce::File ("/proc/self/status"));

    const auto report = copyFiles (files, out, 100);
    EXPECT_EQ (report.copied, 100);
    EXPECT_EQ (report.failed, 1);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 100);
    EXPECT_TRUE (out.getChildFile ("s99.aif").existsAsFile());
    EXPECT_FALSE (out.getChildFile ("s100.aif").exists());
    EXPECT_FALSE (out.getChildFile ("status").exists());

    bk::CancelFlag stop;
    stop.cancel();
    EXPECT_EQ (copyFiles (files, freshFolder ("stopped"), 100, &stop).copied, 0);
}

// A copy that fails says why, in the words the CSV export uses for the same
// folder: each cause once, and the summary names them after the count.
TEST (ResultExport, ACopyThatFailsNamesTheCauseAsTheCsvExportDoes)
{
    const auto src = freshFolder ("whysrc");
    std::vector<juce::File> files;
    for (int i = 0; i < 19; ++i)
    {
        files.push_back (src.getChildFile ("hit" + juce::String (i) + ".wav"));
        juce::MemoryBlock bytes (20000, true);
        ASSERT_TRUE (files.back().replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Case
    {
        const char* name;
        std::function<juce::File()> folder; // where the copies go
        bool asRootToo;                     // whether the superuser meets the cause too
        const char* why;
    };
    const Case cases[] = {
        { "a folder removed after it was chosen", [] { return freshFolder ("whygone").getChildFile ("Gone"); }, true,
          "the folder Gone doesn't exist" },
        { "a read-only folder", []
          {
              const auto f = freshFolder ("whyreadonly");
              EXPECT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0500), 0);
              return f;
          },
          false, "no permission to write in whyreadonly" },
        { "a folder that makes no files", [] { return juce::File ("/proc"); }, true, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.asRootToo && ::geteuid() == 0)
            continue; // the superuser writes anywhere; the full disk below stands in for it
        const auto folder = c.folder();
        const auto report = copyFiles (files, folder, 100);
        EXPECT_EQ (report.copied, 0);
        EXPECT_EQ (report.failed, 19);
        const juce::String why = c.why != nullptr          ? c.why
                                 : ::geteuid() == 0 ? "proc doesn't take new files"
                                                    : "no permission to write in proc";
        EXPECT_EQ (report.causes, juce::StringArray (why));
        EXPECT_EQ (copySummary (report, folder), "0 sounds copied to " + folder.getFileName() + " (19 could not be copied - " + why + ")");
        std::cout << "[          ] " << c.name << ": \"" << copySummary (report, folder) << "\"" << std::endl;
        if (folder.getFullPathName() != "/proc")
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    // A disk that fills up: the copies that fit are made, the rest fail
    // with the one cause.
    const auto out = freshFolder ("whyfull");
    CopyReport report;
    {
        const bk::test::FileSizeLimit full (8192);
        report = copyFiles (files, out, 100);
    }
    EXPECT_EQ (report.copied, 0);
    EXPECT_EQ (report.failed, 19);
    // The cause is the one the writes met, whatever room the volume has.
    EXPECT_EQ (copySummary (report, out), "0 sounds copied to whyfull (19 could not be copied - the disk is full)");

    // A source that cannot be read whole and a copy that goes through.
    const auto mixed = copyFiles ({ juce::File ("/proc/self/status"), files[0] }, freshFolder ("whymixed"), 100);
    EXPECT_EQ (copySummary (mixed, juce::File ("/x/whymixed")),
               "1 sound copied to whymixed (1 could not be copied - couldn't read status)");
    EXPECT_EQ (copySummary ({ 3, 0, 2, {} }, juce::File ("/x/Out")), "3 sounds copied to Out");
}
} // namespace
