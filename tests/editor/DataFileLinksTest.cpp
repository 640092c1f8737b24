// The library's data files kept as links that lead in a circle, as the
// window meets them when the instrument starts.
#include "EditorTestSupport.h"

#include "library/LibraryTestSupport.h"
#include "model/Documents.h"
#include "support/MessageLoop.h"
#include "support/SymbolicLinks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

using bk::test::linkText;

// "config.json" and "index.xml" each a loop of two links, made before the
// processor (and with it the library) is.
struct LoopedDataFiles
{
    LoopedDataFiles()
    {
        bk::test::clearLibraryDocuments();
        for (const auto& doc : { bk::test::configFile(), bk::test::indexFile() })
        {
            doc.getParentDirectory().createDirectory();
            const auto other = doc.getParentDirectory().getChildFile ("other-" + doc.getFileName());
            EXPECT_EQ (::symlink (other.getFileName().toRawUTF8(), doc.getFullPathName().toRawUTF8()), 0);
            EXPECT_EQ (::symlink (doc.getFileName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        }
    }
};

class DataFileLinks : private LoopedDataFiles, public EditorFixture
{
protected:
    void TearDown() override
    {
        closeEditor();
        bk::test::clearLibraryDocuments();
        bk::appDataDir().getChildFile ("other-config.json").deleteFile();
    }
};

// Not damage: nothing is moved aside or replaced, and the window names the
// circle rather than calling the files damaged.
TEST_F (DataFileLinks, LoopsAtTheSettingsAndTheIndexAreToldAndLeftAsTheyAre)
{
    auto& library = proc.sampleLibrary();
    ASSERT_TRUE (library.waitUntilLoaded());
    EXPECT_TRUE (proc.damagedSettingsFiles().isEmpty());
    juce::StringArray looped;
    looped.add (bk::test::configFile().getFullPathName());
    looped.add (bk::test::indexFile().getFullPathName());
    EXPECT_EQ (library.linkLoopFiles(), looped);

    openEditor();
    ASSERT_TRUE (pumpUntil ([this] {
        return ui().getStatus()
               == "Library not saved: its links lead in a circle. It is not written until they are mended and the instrument is opened again";
    }));

    // A change the user makes is refused the same way, and says so.
    library.setFavorite ("/s/a.wav", true);
    library.flushSaves();
    EXPECT_FALSE (library.setScanDirs ({ "/music" }));
    EXPECT_EQ (library.saveReport(), "Settings not saved: its links lead in a circle. They are saved again with the next change");
    closeEditor();

    for (const auto& doc : { bk::test::configFile(), bk::test::indexFile() })
    {
        SCOPED_TRACE (doc.getFileName());
        EXPECT_EQ (linkText (doc), "other-" + doc.getFileName());
        for (const auto& f : doc.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            EXPECT_FALSE (f.getFileName().contains ("damaged")) << f.getFileName();
    }

    // With the settings' links gone, their next save goes through, so the
    // library's close owes nothing that a later test would find.
    bk::test::configFile().deleteFile();
    EXPECT_TRUE (library.setScanDirs ({}));
    EXPECT_TRUE (library.unsavedReport().startsWith ("Library not saved: its links lead in a circle"));
}
} // namespace
