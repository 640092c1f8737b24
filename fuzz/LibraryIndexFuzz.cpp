// Feeds arbitrary bytes to the library as its index "index.xml", then
// searches what was read: no crash, no hang, and a damaged index reads as
// missing.
//
//   build/fuzz/bk_fuzz_LibraryIndexFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/LibraryIndexFuzz
#include "FuzzSupport.h"

#include "library/Library.h"
#include "base/Paths.h"

// Runs once before any input; it ends the process when --write-seeds is given.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // Comes first, so HOME and the XDG folders already point at the temporary folder when any
    // input writes its index.
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        // The seed holds escaped entities (&amp;, &lt;) and both text and number attributes, so
        // mutation starts from an index that reads.
        bkfuzz::writeSeed (folder, "index",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LIBRARY>\r\n"
                           "  <SAMPLE path=\"/music/kick 1.wav\" name=\"kick 1\" cat=\"Kick\" tags=\"punchy,short\" dur=\"312.5\""
                           " centroid=\"0.21\" sub=\"0.7\" trans=\"0.9\" bpm=\"0\" pitched=\"0\" fav=\"1\" rating=\"4\" custom=\"0\"/>\r\n"
                           "  <SAMPLE path=\"/music/loop &amp; more 90bpm.wav\" name=\"loop\" cat=\"Loop/Sample\" dur=\"8000\" bpm=\"90\""
                           " custom=\"1\" request=\"dusty &lt;loop&gt;\"/>\r\n</LIBRARY>\r\n");
        bkfuzz::writeSeed (folder, "empty", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<LIBRARY/>\r\n");
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Every input replaces the same index.xml, so nothing from an earlier input is left behind.
    auto folder = bk::appDataDir().getChildFile ("Library");
    folder.createDirectory();
    folder.getChildFile ("index.xml").replaceWithData (data, size);

    // Built only after the file is written, so anything it reads from index.xml is this input.
    bk::Library library;
    bk::SearchFilters filters;
    (void) library.search (filters, 20);
    (void) library.byCategory ("Kick", 20);
    (void) library.rankForProfile ("Kick", 0.5f, 0.5f, 0.5f, { "punchy" }, 10);
    // Results are thrown away; only a crash or hang counts.
    return 0;
}
