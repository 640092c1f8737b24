// Reading the library's index (and the plug-in list, through the same record
// reader): the same records as JUCE's parser gives, damaged documents
// refused alike, text that would hide markup from the measure refused, and a
// library that can be let go of at once while a large index is being read.
#include "LibraryTestSupport.h"

#include "base/XmlRecordReader.h"
#include "support/RecordDocumentOracle.h"

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace bk::test
{
namespace
{
using Clock = std::chrono::steady_clock;

double millisSince (Clock::time_point start) { return std::chrono::duration<double, std::milli> (Clock::now() - start).count(); }

std::string index (const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n" + records + "</BRAKKON_LIBRARY>\r\n";
}

int recordsRead (const std::string& text)
{
    const auto read = parseLibraryIndex (text.data(), text.size());
    return read.status == LibraryIndexRead::Status::read ? (int) read.records.size() : -1;
}

// Writes an index of `count` records of the size real ones have, with
// numbers as the writer writes them and names beyond ASCII.
void writeLargeIndex (const juce::File& file, int count)
{
    file.getParentDirectory().createDirectory();
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n";
    for (int i = 0; i < count; ++i)
        out << "  <SAMPLE path=\"/home/producer/Samples/Dusty Crates Vol " << (i % 7) << "/kicks/Caf&#233; kick " << i
            << ".wav\" name=\"Caf&#233; kick " << i << "\"\r\n          cat=\"Kick\" tags=\"dark,short,punchy,"
            << (i % 90 + 70) << "bpm\" dur=\"" << (i % 5000) << ".25\" centroid=\"812.34558105468750\"\r\n"
            << "          sub=\"0.61229997873306274\" trans=\"0.91000002622604370\" pitched=\"0\" fav=\"" << (i % 17 == 0)
            << "\" rating=\"" << (i % 6) << "\"\r\n          custom=\"0\"/>\r\n";
    out << "</BRAKKON_LIBRARY>\r\n";
}
} // namespace

// Damaged and unusual documents, written by hand or cut by a crash: the
// record reader reads each as JUCE's parser (behind the bounded document
// reader) does, and keeps or refuses what it keeps or refuses.
TEST (IndexReading, TheRecordReaderReadsDamagedDocumentsAsJucesParserDoes)
{
    const std::string ok = "  <SAMPLE path=\"/ok.wav\" name=\"ok\"/>\r\n";
    struct Case
    {
        const char* what;
        std::string text;
        int records; // -1: refused
    };
    const Case cases[] = {
        { "a plain index", index (ok + ok), 2 },
        { "a name character JUCE does not know", index ("<SAMPLE x]y=\"1\" path=\"/x.wav\"/>" + ok), -1 },
        { "form feeds before the tag name", index ("<\f\fSAMPLE path=\"/ff.wav\"/>" + ok), 2 },
        { "a comment between '<' and the name", index ("< <!-- c --> SAMPLE path=\"/c.wav\"/>"), 1 },
        { "vertical tabs and form feeds around attributes", index ("<SAMPLE\vpath\f=\v\"/v.wav\"\f/>"), 1 },
        { "attributes without a space between them", index ("<SAMPLE path=\"/a.wav\"name=\"a\"/>"), 1 },
        { "an end tag of another name", index ("<SAMPLE path=\"/a.wav\"><X/></OTHER>" + ok), 2 },
        { "an unquoted value", index ("<SAMPLE path=/u.wav name=\"u\"/>" + ok), 2 },
        { "entity names in capitals", index ("<SAMPLE path=\"/&AMP;&Lt;&QUOT;.wav\"/>"), 1 },
        { "nine hexadecimal digits", index ("<SAMPLE path=\"/&#x000000041;.wav\"/>"), -1 },
        { "twelve decimal digits", index ("<SAMPLE path=\"/&#000000000065;.wav\"/>"), 1 },
        { "a number past 32 bits", index ("<SAMPLE path=\"/&#4294967361;.wav\"/>"), 1 },
        { "a zero character", index ("<SAMPLE path=\"/a&#0;b.wav\"/>"), 1 },
        { "a surrogate by number", index ("<SAMPLE path=\"/&#xD800;.wav\"/>"), 1 },
        { "an unknown entity in text", index (ok + "caf&eacute;" + ok), -1 },
        { "a digit entity with a letter", index ("<SAMPLE path=\"/&#1a;.wav\"/>"), -1 },
        { "CDATA and text between records", index (ok + "<![CDATA[<SAMPLE path=\"/no.wav\"/>]]> text &amp; more" + ok), 2 },
        { "a comment after the root", index (ok) + "<!-- trailing -->", -1 },
        { "a second root", index (ok) + index (ok).substr (40), -1 },
        { "an end tag with a space", "<BRAKKON_LIBRARY>" + ok + "</BRAKKON_LIBRARY >", -1 },
        { "an end tag that closes itself", "<BRAKKON_LIBRARY>" + ok + "</BRAKKON_LIBRARY/>", -1 },
        { "a root that closes itself", "<BRAKKON_LIBRARY/>\r\n", 0 },
        { "cut inside the last record", index (ok + ok).substr (0, 120), -1 },
        { "cut inside the end tag", index (ok).substr (0, index (ok).size() - 6), -1 },
        { "a missing '='", index ("<SAMPLE path \"/m.wav\"/>"), -1 },
        { "an illegal character in a tag", index ("<SAMPLE path=\"/i.wav\" %/>"), -1 },
        { "a '<' inside a value", index ("<SAMPLE path=\"/<.wav\"/>"), -1 },
        { "an unterminated value", index ("<SAMPLE path=\"/open.wav/>"), -1 },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + index (ok), -1 },
        { "an instruction inside the root", index ("<?pi x?>" + ok), -1 },
        { "a repeated attribute, the first counts", index ("<SAMPLE path=\"/first.wav\" path=\"/second.wav\"/>"), 1 },
        { "a record as JUCE's base-64 block", index ("<SAMPLE base64:path=\"3.Ylcl\" name=\"b\"/>"), 1 },
        { "a base-64 size larger than its text", index ("<SAMPLE base64:path=\"999999999.Ylcl\"/>"), -1 },
        { "a negative base-64 size", index ("<SAMPLE base64:name=\"-3.Ylcl\"/>"), -1 },
        { "a hexadecimal reference the end cuts off", "<BRAKKON_LIBRARY><SAMPLE a=\"1\" &#x1F600", -1 },
        { "nothing", "", -1 },
        { "not a document", "just words", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (recordsRead (c.text), c.records);
        EXPECT_EQ (oracle::compareIndex (c.text.data(), c.text.size()), juce::String());
        EXPECT_EQ (oracle::comparePluginList (c.text.data(), c.text.size()), juce::String());
        for (const int pieces : { 2, 3 })
            EXPECT_EQ (oracle::comparePieces (c.text.data(), c.text.size(), pieces), juce::String()) << pieces << " pieces";
    }

    // What the fields read as in the unusual ones.
    const auto read = parseLibraryIndex (cases[2].text.data(), cases[2].text.size());
    ASSERT_EQ (read.records.size(), 2u);
    EXPECT_EQ (read.records[0].path, "/ff.wav");
    const auto base64 = parseLibraryIndex (cases[31].text.data(), cases[31].text.size());
    ASSERT_EQ (base64.records.size(), 1u);
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding ("3.Ylcl"));
    EXPECT_EQ (base64.records[0].path, block.toBase64Encoding()); // the block's text, as the value tree gives it
}

namespace
{
// Records as the writer lays them out, wrapped onto further lines, with
// characters beyond ASCII both as they are and as references, entities,
// empty tags, requests and ratings: `count` of them, some long enough that
// a cut lands inside a value.
std::string recordsForPieces (int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
    {
        const std::string n = std::to_string (i);
        out += "  <SAMPLE path=\"/home/producer/Samples/Caf\xc3\xa9 &amp; Cr\xc3\xa4tes/kick " + n
               + " \xf0\x9f\xa5\x81.wav\"\r\n          name=\"Caf&#233; kick &#x1F941; " + n + "\" cat=\""
               + (i % 3 == 0 ? "Kick" : i % 3 == 1 ? "808/Bass" : "Hat") + "\"\r\n          tags=\"dark,,short,&lt;"
               + std::to_string (i % 40) + "&gt;\" dur=\"" + std::to_string (i % 5000) + ".25\" centroid=\"812.3455810546875\"\r\n"
               + "          sub=\"0.6122999787330627\" trans=\"0.9100000262260437\" pitched=\"" + std::to_string (i % 2)
               + "\" fav=\"" + std::to_string (i % 7 == 0) + "\" rating=\"" + std::to_string (i % 6 - 1) + "\" custom=\"0\"";
        if (i % 5 == 0)
            out += "\r\n          request=\"" + std::string ((size_t) (200 + i % 300), 'x') + " d\xc3\xbcsty &quot;loop&quot;\"";
        out += "/>\r\n";
    }
    return out;
}
} // namespace

// A document read in pieces side by side reads as it reads whole, wherever
// the cuts fall: the same records, the same count over the caps and the same
// verdict. Anything but plain records under the root (comments, CDATA, a
// document type, text, nested elements) has it read whole instead.
TEST (IndexReading, PiecesReadAsTheWholeDocumentReads)
{
    const auto body = recordsForPieces (150);
    const auto head = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n");
    const auto tail = std::string ("</BRAKKON_LIBRARY>\r\n");
    const auto last = body.rfind ("  <SAMPLE");
    const auto withLast = [&] (const std::string& record) { return head + body.substr (0, last) + record + tail; };
    const std::string ok = "  <SAMPLE path=\"/ok.wav\" name=\"ok\"/>\r\n";
    struct Case
    {
        const char* what;
        std::string text;
        bool inPieces; // read in pieces rather than whole
        int records;   // -1: damaged
    };
    const Case cases[] = {
        { "plain records, cut anywhere", head + body + tail, true, 150 },
        { "an empty index", head + tail, true, 0 },
        { "a root that closes itself", "<?xml version=\"1.0\"?>\r\n<BRAKKON_LIBRARY/>\r\n", false, 0 },
        { "a record over the caps", head + body + "<SAMPLE path=\"/" + std::string (5000, 'p') + "\"/>" + body + tail, true, 300 },
        { "elements of other types", head + body + "<FOLDER path=\"/f\"/>\r\n" + ok + tail, true, 151 },
        { "attributes without a space, a repeated one", head + body + "<SAMPLE path=\"/a.wav\"name=\"a\" path=\"/b.wav\"/>" + tail, true, 151 },
        { "an illegal character in the last record", withLast ("<SAMPLE path=\"/i.wav\" %/>\r\n"), false, -1 },
        { "an unknown entity in the last record", withLast ("<SAMPLE path=\"/caf&eacute;.wav\"/>\r\n"), false, -1 },
        { "nine hexadecimal digits in the last record", withLast ("<SAMPLE path=\"/&#x000000041;.wav\"/>\r\n"), false, -1 },
        { "a '<' inside the last value", withLast ("<SAMPLE path=\"/<SAMPLE.wav\"/>\r\n"), false, -1 },
        { "cut inside the last record", (head + body + tail).substr (0, head.size() + body.size() - 40), false, -1 },
        { "cut after the last record", head + body, false, -1 },
        { "an end tag of another name", head + body + "</OTHER>\r\n", false, -1 },
        { "a zero byte in a value", head + body.substr (0, 300) + std::string (1, '\0') + body.substr (300) + tail, false, -1 },
        { "a zero byte after the root", head + body + tail + std::string (1, '\0') + "junk", false, 150 },
        { "bytes that are not UTF-8", head + body.substr (0, 500) + "\xc3\x28" + body.substr (500) + tail, false, -1 },
        { "a value over the readers' limit", head + body + "<SAMPLE request=\"" + std::string (1100000, 'r') + "\"/>" + tail, false, -1 },
        { "white space over the readers' limit", head + body + std::string (1100000, ' ') + ok + tail, false, -1 },
        { "a comment between records", head + body + "<!-- <SAMPLE path=\"/no.wav\"/> -->" + body + tail, false, 300 },
        { "CDATA between records", head + body + "<![CDATA[<SAMPLE path=\"/no.wav\"/>]]>" + ok + tail, false, 151 },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + head + body + tail, false, -1 },
        { "an instruction inside the root", head + body + "<?pi x?>" + ok + tail, false, -1 },
        { "text between records", head + body + "loose &amp; text" + ok + tail, false, 151 },
        { "a record with children", head + body + "<SAMPLE path=\"/p.wav\"><SAMPLE path=\"/c.wav\"/></SAMPLE>" + ok + tail, false, 152 },
        { "a record as a base-64 block", head + body + "<SAMPLE base64:path=\"3.Ylcl\" name=\"b\"/>" + tail, false, 151 },
        { "attributes on the root", "<BRAKKON_LIBRARY version=\"2\">" + body + tail, false, 150 },
        { "a byte-order mark", "\xef\xbb\xbf" + head + body + tail, false, 150 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const int pieces : { 2, 3, 7, 16, 64 })
        {
            SCOPED_TRACE (pieces);
            EXPECT_EQ (oracle::comparePieces (c.text.data(), c.text.size(), pieces), juce::String());
            const auto read = parseLibraryIndex (c.text.data(), c.text.size(), nullptr, pieces);
            EXPECT_EQ (read.inPieces, c.inPieces);
            EXPECT_EQ (read.status == LibraryIndexRead::Status::read ? (int) read.records.size() : -1, c.records);
        }
    }
    const auto plain = parseLibraryIndex (cases[0].text.data(), cases[0].text.size(), nullptr, 7);
    ASSERT_EQ (plain.records.size(), 150u);
    EXPECT_EQ (plain.records[149].name, juce::String::fromUTF8 ("Caf\xc3\xa9 kick \xf0\x9f\xa5\x81 149"));
    EXPECT_EQ (plain.records[149].tags, juce::StringArray ({ "dark", "", "short", "<29>" }));
    EXPECT_EQ (parseLibraryIndex (cases[3].text.data(), cases[3].text.size(), nullptr, 7).refused, 1);

    // A stop asked for before or during the read is honoured either way.
    std::atomic<bool> stop { true };
    for (const int pieces : { 1, 7 })
        EXPECT_EQ (parseLibraryIndex (cases[0].text.data(), cases[0].text.size(), &stop, pieces).status, LibraryIndexRead::Status::stopped);
}

// Damage anywhere, of any kind, reads alike in pieces and whole: single
// bytes inserted, removed or replaced at random in a small index.
TEST (IndexReading, PiecesReadDamagedDocumentsAsTheWholeDocumentReads)
{
    const auto text = index (recordsForPieces (12));
    const char bytes[] = { '<', '>', '&', '"', '\'', '/', '!', '?', '=', ' ', '\0', '\xc3', '\xa9', '\r', '#', ';', 'x', '-', '[' };
    std::mt19937 random (53);
    int inPieces = 0;
    for (int i = 0; i < 3000; ++i)
    {
        auto damaged = text;
        for (int edits = 1 + (int) (random() % 3); edits > 0; --edits)
        {
            const auto at = (size_t) (random() % damaged.size());
            const char b = bytes[random() % sizeof (bytes)];
            switch (random() % 3)
            {
                case 0: damaged.insert (at, 1, b); break;
                case 1: damaged.erase (at, 1); break;
                default: damaged[at] = b; break;
            }
        }
        const int pieces = 2 + (int) (random() % 6);
        const auto difference = oracle::comparePieces (damaged.data(), damaged.size(), pieces);
        ASSERT_EQ (difference, juce::String()) << "case " << i << ", " << pieces << " pieces:\n" << damaged;
        inPieces += parseLibraryIndex (damaged.data(), damaged.size(), nullptr, pieces).inPieces ? 1 : 0;
    }
    // Most edits still leave plain records (a changed value, a space): those
    // were read in pieces, not all handed to the whole reading.
    EXPECT_GT (inPieces, 300);
}

// The same for plug-in lists: entries JUCE's list reads from the oracle's
// document, whatever the spelling.
TEST (IndexReading, ThePlugInListReadsAsJucesListReadsTheSameDocument)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KNOWNPLUGINS>\n";
    const std::string texts[] = {
        head + "<PLUGIN name=\"A\" format=\"VST3\" file=\"/a.vst3\" uid=\"1f\"/>\n</KNOWNPLUGINS>\n",
        head + "<\fPLUGIN name=\"B\"file=\"/b.vst3\"/>\n<BLACKLISTED id=\"/c.vst3\"></X>\n</KNOWNPLUGINS>\n",
        head + "<PLUGIN name=\"C\" fi]le=\"/c.vst3\"/>\n</KNOWNPLUGINS>\n",
        head + "<PLUGIN name=\"D\" file=\"/d.vst3\"/>\n</KNOWNPLUGINS>\n<!-- after -->",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (oracle::comparePluginList (text.data(), text.size()), juce::String());
    }
    juce::KnownPluginList list;
    EXPECT_EQ (InsertRack::restoreKnownPlugins (list, texts[1].data(), texts[1].size()), 1);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("/c.vst3"));
    EXPECT_EQ (InsertRack::restoreKnownPlugins (list, texts[2].data(), texts[2].size()), -1);
    EXPECT_EQ (InsertRack::restoreKnownPlugins (list, texts[3].data(), texts[3].size()), -1);
}

// A longer form of '<' is markup to JUCE's parser (its strings decode it as
// '<') but text to a byte-wise measure: thousands of them nested would run
// the parser's recursion past the stack. Such text, and lead bytes of five
// or six bytes, are not UTF-8 the readers accept.
TEST (IndexReading, TextThatHidesMarkupFromTheMeasureIsRefused)
{
    std::string nested = "<R>";
    for (int i = 0; i < 5000; ++i)
        nested += "\xc0\xbc" "a>";
    nested += "</R>";
    const std::string hidden[] = {
        nested,
        "<R>\xe0\x80\xbc" "S/></R>",
        "<R>\xf0\x80\x80\xbc" "S/></R>",
        "<R>\xf8\x80\x80\x80\xbc" "S/></R>",
        "<R>\x80</R>",
        "<R>\xf4\x90\x80\x80</R>",
    };
    for (const auto& text : hidden)
    {
        SCOPED_TRACE (text.size());
        EXPECT_FALSE (isWellFormedUtf8 (text.data(), text.size()));
        EXPECT_TRUE (textFromUtf8 (text.data(), text.size()).isEmpty());
        EXPECT_EQ (measureXml (text.data(), text.size(), documentLimits::record), XmlMeasure::beyond);
        EXPECT_EQ (recordsRead (text), -1);
    }
    // What JUCE writes and reads stays readable: every plane, surrogates
    // included (JUCE's own check lets them pass).
    const std::string fine = "<R a=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\xa0\x80\"/>";
    EXPECT_TRUE (isWellFormedUtf8 (fine.data(), fine.size()));
    EXPECT_EQ (measureXml (fine.data(), fine.size(), documentLimits::record), XmlMeasure::within);
}

// Numbers in every form the writer and hand edits produce read as the value
// tree's text conversions read them, bit for bit.
TEST (IndexReading, NumbersReadAsTheValueTreeReadsThem)
{
    std::mt19937 random (7);
    std::vector<std::string> numbers { "0", "-0", "0.0", "-0.0", "312.5", "0.2100000083446503", "4523.1201171875", "1e-06",
                                       "12.5e1", " 0.25", "+3", "1.", ".5", "-.5", "00012.5000", "nan", "-inf", "inf",
                                       "93.5bpm", "123456789012345678", "1234567890123456789", "0.000000000000000000123",
                                       "99999999999999999999999", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308",
                                       "-3.7", "x", "", "  ", "1 2", "0x1F" };
    for (int i = 0; i < 3000; ++i)
    {
        const auto v = std::uniform_real_distribution<double> (-1e6, 1e6) (random) * std::pow (10.0, (int) (random() % 20) - 10);
        numbers.push_back (juce::var (v).toString().toStdString());
        numbers.push_back (juce::var ((double) (float) v).toString().toStdString());
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", (int) (random() % 19), v);
        numbers.push_back (text);
    }
    std::string records;
    for (const auto& n : numbers)
        records += "<SAMPLE path=\"/" + n + "\" dur=\"" + n + "\" centroid=\"" + n + "\" rating=\"" + n + "\" fav=\""
                   + n + "\" changed=\"" + n + "\"/>\n";
    const auto text = index (records);
    EXPECT_EQ (recordsRead (text), (int) numbers.size());
    EXPECT_EQ (oracle::compareIndex (text.data(), text.size()), juce::String());
}

// Destroying the library while a large index is being read returns at once:
// the read stops on its own and frees what it read on its own thread. At
// every moment of the read, the destructor stays within 100 ms.
TEST (IndexReading, TheLibraryGoesAtOnceWhileALargeIndexIsRead)
{
    clearLibraryDocuments();
    writeLargeIndex (indexFile(), 60000);

    double loadMs = 0.0;
    {
        const auto start = Clock::now();
        LoadedLibrary library;
        loadMs = millisSince (start);
        ASSERT_EQ (library.samples.size(), 60000u);
    }

    double worst = 0.0;
    for (const double share : { 0.0, 0.2, 0.5, 0.8 })
    {
        auto library = std::make_unique<Library>();
        const auto created = Clock::now();
        // Spin until the moment of the read to land on (no condition to wait for).
        while (millisSince (created) < share * loadMs && ! library->isLoaded())
            std::this_thread::yield();
        const auto start = Clock::now();
        library.reset();
        worst = std::max (worst, millisSince (start));
    }
    EXPECT_LT (worst, 100.0) << "the whole read takes " << loadMs << " ms";

    // A library made right after reads the index whole, whatever the jobs
    // let go of are still doing, and nothing of the index was moved aside.
    LoadedLibrary again;
    EXPECT_EQ (again.samples.size(), 60000u);
    EXPECT_FALSE (again.indexDamaged);
    EXPECT_EQ (indexFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
    clearLibraryDocuments();
}

// A large index's paths are sorted and merged in pieces side by side: every
// path leads to the last record that holds it, whatever the order and the
// repeats in the document.
TEST (IndexReading, ALargeIndexMapsEveryPathToItsLastRecord)
{
    clearLibraryDocuments();
    constexpr int count = 70000, distinct = 30011;
    std::mt19937 random (17);
    std::vector<int> keys ((size_t) count);
    for (auto& k : keys)
        k = (int) (random() % distinct);
    {
        indexFile().getParentDirectory().createDirectory();
        std::ofstream out (indexFile().getFullPathName().toStdString(), std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n";
        for (int i = 0; i < count; ++i)
            out << "  <SAMPLE path=\"/Samples/Pack " << (keys[(size_t) i] % 13) << "/caf&#233; " << keys[(size_t) i] << ".wav\" name=\"n"
                << i << "\" cat=\"Kick\" tags=\"dark\" dur=\"100\"/>\r\n";
        out << "</BRAKKON_LIBRARY>\r\n";
    }
    Library::PathMap last;
    LoadedLibrary library;
    const juce::ScopedLock sl (library.lock);
    ASSERT_EQ (library.samples.size(), (size_t) count);
    for (size_t i = 0; i < library.samples.size(); ++i)
        last[library.samples[i].path] = i;
    EXPECT_EQ (library.byPath.size(), last.size());
    EXPECT_TRUE (library.byPath == last);
    clearLibraryDocuments();
}

// A search asked for the moment the library exists waits for the index and
// answers from all of it: the same results as a search after the load.
TEST (IndexReading, ASearchAskedAtOnceAnswersFromTheWholeIndex)
{
    clearLibraryDocuments();
    writeLargeIndex (indexFile(), 40000);
    SearchFilters filters;
    filters.words.add ("kick 3999");

    std::vector<SampleInfo> atOnce;
    {
        Library library;
        atOnce = library.search (filters, 50);
        EXPECT_TRUE (library.isLoaded());
    }
    LoadedLibrary library;
    const auto afterwards = library.search (filters, 50);
    ASSERT_EQ (atOnce.size(), afterwards.size());
    EXPECT_GE (atOnce.size(), 11u); // kick 3999 and kick 39990 to 39999
    for (size_t i = 0; i < atOnce.size(); ++i)
        EXPECT_EQ (atOnce[i].path, afterwards[i].path);
    clearLibraryDocuments();
}
} // namespace bk::test
