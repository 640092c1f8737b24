// The lock that keeps the saves of processes sharing a document apart, and
// the stamp that tells whether another process wrote the document.
#include "base/DocumentLock.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bk::test
{
namespace
{
TEST (DocumentLock, TwoHoldersInOneProcessExcludeEachOther)
{
    const TempFolder folder;
    const auto& file = folder.dir;
    {
        const DocumentLock first (file, 0);
        ASSERT_TRUE (first.isHeld());
        const DocumentLock second (file, 0);
        EXPECT_FALSE (second.isHeld());
        EXPECT_TRUE (second.wasBusy());

        // A wait that is told to stop gives up at once, however long it
        // was allowed.
        CancelFlag stop;
        stop.cancel();
        const DocumentLock stopped (file, 600000, &stop);
        EXPECT_FALSE (stopped.isHeld());
        EXPECT_TRUE (stopped.wasBusy());
    }
    const DocumentLock later (file, 0);
    EXPECT_TRUE (later.isHeld());
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0); // nothing left in it
}

TEST (DocumentLock, AHolderThatDiesLetsGo)
{
    const TempFolder folder;
    const auto path = folder.dir.getFullPathName().toStdString();
    int held[2], wait[2];
    ASSERT_EQ (pipe (held), 0);
    ASSERT_EQ (pipe (wait), 0);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Only system calls here: the child of a threaded process.
        const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const char ok = fd >= 0 && ::flock (fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void) ::write (held[1], &ok, 1);
        char never;
        (void) ::read (wait[0], &never, 1); // until killed
        _exit (0);
    }
    char ok = 0;
    ASSERT_EQ (::read (held[0], &ok, 1), 1);
    ASSERT_EQ (ok, 'y');
    EXPECT_TRUE (DocumentLock (juce::File (path), 0).wasBusy());

    ::kill (child, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    const DocumentLock after (juce::File (path), 0);
    EXPECT_TRUE (after.isHeld());
    for (int fd : { held[0], held[1], wait[0], wait[1] })
        ::close (fd);
}

TEST (DocumentLock, AFolderThatIsNotThereIsNeitherHeldNorBusy)
{
    const TempFolder folder;
    const DocumentLock lock (folder.file ("missing"), 0);
    EXPECT_FALSE (lock.isHeld());
    EXPECT_FALSE (lock.wasBusy());
}

TEST (DocumentStamp, TellsADocumentReplacedOrRewrittenFromTheOneRemembered)
{
    const TempFolder folder;
    const auto file = folder.file ("index.xml");
    EXPECT_EQ (DocumentStamp::of (file).size, -1);

    ASSERT_TRUE (file.replaceWithText ("<A/>"));
    const auto first = DocumentStamp::of (file);
    EXPECT_EQ (first.size, 4);
    EXPECT_EQ (DocumentStamp::of (file), first);

    // Another save of the same size, renamed into place: a new file.
    const auto next = folder.file (".index_temp1.xml");
    ASSERT_TRUE (next.replaceWithText ("<B/>"));
    ASSERT_TRUE (next.moveFileTo (file));
    EXPECT_NE (DocumentStamp::of (file), first);

    // Written in place, a different length.
    const auto second = DocumentStamp::of (file);
    ASSERT_TRUE (file.appendText ("\n"));
    EXPECT_NE (DocumentStamp::of (file), second);
}
} // namespace
} // namespace bk::test
