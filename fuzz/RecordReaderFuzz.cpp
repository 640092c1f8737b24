// Feeds arbitrary bytes to the record reader as both documents it reads
// (the library index and the plug-in list) and to the reading built from
// JUCE's own parser (support/RecordDocumentOracle.h): the same records come
// out, or both refuse the bytes; and the index read in pieces side by side
// reads as it reads whole. Any difference aborts with what differs.
// Runs in a UTF-8 locale, where the C library counts letters and spaces
// beyond ASCII, as a host often sets it.
//
//   build/fuzz/bk_fuzz_RecordReaderFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/RecordReaderFuzz
#include "FuzzSupport.h"

#include "support/RecordDocumentOracle.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    std::setlocale (LC_ALL, "C.UTF-8");
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        bkfuzz::writeSeed (folder, "index",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRAKKON_LIBRARY>\r\n"
                           "  <SAMPLE path=\"/music/Caf&#233; kick 1.wav\" name=\"Caf&#233; kick 1\" cat=\"Kick\"\r\n"
                           "          tags=\"punchy,,short\" dur=\"312.5\" centroid=\"812.34558105468750\" sub=\"0.6123\"\r\n"
                           "          trans=\"0.91000002622604370\" pitched=\"1\" fav=\"0\" rating=\"4\" custom=\"0\"/>\r\n"
                           "  <SAMPLE path=\"/music/loop &amp; more 90bpm.wav\" name=\"loop\" cat=\"Loop/Sample\" tags=\"\" dur=\"8000\""
                           " bpm=\"90.0\" custom=\"1\" request=\"dusty &lt;loop&gt;&#10;two\" unreadable=\"1\"/>\r\n"
                           "</BRAKKON_LIBRARY>\r\n");
        bkfuzz::writeSeed (folder, "gaps-and-oddities",
                           "<!-- kept --><?xml version=\"1.0\"?>\n<BRAKKON_LIBRARY>\n"
                           "<\f SAMPLE path='/a.wav'name=\"A\" fav=\" yes \" rating=\"-3.7\" dur=\"1e3\"></OTHER>\n"
                           "< SAMPLE path=\"/b.wav\" path=\"/c.wav\" base64:name=\"3.Ylcl\" cat=\"&AMP;&#x1F600;&#0;\"/>\n"
                           "<SAMPLE path=\"/d.wav\" name=x/><![CDATA[<SAMPLE path=\"/e.wav\"/>]]>text &gt;\n"
                           "<FOLDER><SAMPLE path=\"/nested.wav\"/></FOLDER></BRAKKON_LIBRARY>\n");
        bkfuzz::writeSeed (folder, "refused", "<BRAKKON_LIBRARY><SAMPLE x]y=\"1\" path=\"/x.wav\"/></BRAKKON_LIBRARY>");

        juce::KnownPluginList list;
        juce::PluginDescription d;
        d.name = "Balance";
        d.pluginFormatName = "LV2";
        d.fileOrIdentifier = "http://gareus.org/oss/lv2/balance";
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        list.addType (d);
        d.name = juce::String::fromUTF8 ("EQ \xc3\xa9");
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/usr/lib/vst3/EQ.vst3";
        d.uniqueId = 0x1234abcd;
        list.addType (d);
        list.addToBlacklist ("/usr/lib/vst3/Crashy.vst3");
        bkfuzz::writeSeed (folder, "plugins", list.createXml()->toString());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    for (const auto& difference : { bk::oracle::compareIndex (data, size), bk::oracle::comparePluginList (data, size) })
        if (difference.isNotEmpty())
        {
            std::fprintf (stderr, "The record reader and JUCE's parser differ: %s\n", difference.toRawUTF8());
            std::abort();
        }
    // Read in pieces side by side, the index reads as it reads whole.
    for (const int pieces : { 2, 5 })
        if (const auto difference = bk::oracle::comparePieces (data, size, pieces); difference.isNotEmpty())
        {
            std::fprintf (stderr, "The index reads differently in %d pieces: %s\n", pieces, difference.toRawUTF8());
            std::abort();
        }
    return 0;
}
