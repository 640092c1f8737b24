#include "base/FirstInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bk
{
namespace
{
constexpr const char* showAsk = "show\n";
constexpr const char* shownReply = "shown\n";
constexpr const char* closingReply = "closing\n";
constexpr const char* busyReply = "busy\n";
// How long the socket's thread waits for an ask once a process connected.
constexpr int askWaitMs = 2000;

// The socket's address: its path beside the file, or, where that path is
// longer than an address holds, a name of the path in Linux's abstract
// namespace (no file, gone with the socket).
bool addressOf (const juce::File& socketFile, sockaddr_un& address, socklen_t& length)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto path = socketFile.getFullPathName();
    const auto bytes = (size_t) path.getNumBytesAsUTF8();
    if (bytes + 1 <= sizeof (address.sun_path))
    {
        std::memcpy (address.sun_path, path.toRawUTF8(), bytes);
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + bytes + 1);
        return true;
    }
#if JUCE_LINUX
    const auto name = "BRAKKON " + juce::String::toHexString (path.hashCode64()) + " " + juce::String ((int) getuid());
    const auto nameBytes = (size_t) name.getNumBytesAsUTF8();
    std::memcpy (address.sun_path + 1, name.toRawUTF8(), nameBytes);
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + nameBytes);
    return true;
#else
    return false;
#endif
}

bool isAbstract (const sockaddr_un& address) noexcept
{
    return address.sun_path[0] == 0;
}

// Waits until fd can be read (or written) or the time is up; false when it is up.
bool readable (int fd, int timeoutMs, short events = POLLIN)
{
    pollfd p { fd, events, 0 };
    for (;;)
    {
        const int r = ::poll (&p, 1, timeoutMs);
        if (r >= 0)
            return r > 0;
        if (errno != EINTR)
            return false;
    }
}

// One line of at most a few bytes, within timeoutMs.
juce::String readLine (int fd, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char text[16] {};
    size_t got = 0;
    while (got < sizeof (text) - 1)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= until || ! readable (fd, (int) (until - now)))
            break;
        const auto n = ::read (fd, text + got, sizeof (text) - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
        if (std::memchr (text, '\n', got) != nullptr)
            break;
    }
    return juce::String::fromUTF8 (text, (int) got);
}

// Whether the other end of a connection is still open (it has not closed
// its end, as a process does that gave up waiting for the reply).
bool askerWaits (int fd)
{
    char byte = 0;
    for (;;)
    {
        const auto n = ::recv (fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0;
    }
}

void writeAll (int fd, const char* text)
{
    auto left = std::strlen (text);
    while (left > 0)
    {
        const auto n = ::send (fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= (size_t) n;
    }
}
} // namespace

juce::File FirstInstance::lockFileFor (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileName() + ".lock");
}

juce::File FirstInstance::socketFileFor (const juce::File& file)
{
    return file.getSiblingFile ("." + file.getFileName() + ".socket");
}

std::unique_ptr<FirstInstance> FirstInstance::claim (const juce::File& file, ShowRequest show)
{
    file.getParentDirectory().createDirectory();
    const auto lockFile = lockFileFor (file);
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unique_ptr<FirstInstance> (new FirstInstance (-1, file, {}));
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        ::close (fd);
        return nullptr;
    }
    return std::unique_ptr<FirstInstance> (new FirstInstance (fd, file, std::move (show)));
}

FirstInstance::FirstInstance (int lock, const juce::File& file, ShowRequest request)
    : lockFd (lock), socketFile (socketFileFor (file)), show (std::move (request))
{
    if (lockFd < 0)
        return;

    sockaddr_un address;
    socklen_t length = 0;
    if (! addressOf (socketFile, address, length))
        return;
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // A socket file left by a holder that died: the lock is ours, so is the file.
    if (! isAbstract (address))
        ::unlink (address.sun_path);
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) != 0 || ::listen (fd, 8) != 0
        || ::pipe2 (wakeFds, O_CLOEXEC) != 0)
    {
        ::close (fd);
        return;
    }
    listenFd = fd;
    answering = std::thread ([this] { answerAsks(); });
}

FirstInstance::~FirstInstance()
{
    if (answering.joinable())
    {
        const char wake = 1;
        while (::write (wakeFds[1], &wake, 1) < 0 && errno == EINTR)
        {
        }
        answering.join();
    }
    if (listenFd >= 0)
    {
        ::close (listenFd);
        sockaddr_un address;
        socklen_t length = 0;
        if (addressOf (socketFile, address, length) && ! isAbstract (address))
            ::unlink (address.sun_path);
    }
    for (const int fd : wakeFds)
        if (fd >= 0)
            ::close (fd);
    // The socket is closed before the file is let go: a process that claims
    // the file next opens its own.
    if (lockFd >= 0)
        ::close (lockFd);
}

void FirstInstance::answerAsks()
{
    juce::Thread::setCurrentThreadName ("BRAKKON instance");
    for (;;)
    {
        pollfd waits[2] { { listenFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
        if (::poll (waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // An ask whose process has given up waiting (it closed its end: this
        // one was stopped or slow meanwhile) is not answered: it would bring
        // the window to the front for nobody.
        if (readLine (fd, askWaitMs) == showAsk && askerWaits (fd))
        {
            const auto answer = show != nullptr ? show() : Answer::busy;
            writeAll (fd, answer == Answer::shown ? shownReply : answer == Answer::closing ? closingReply : busyReply);
        }
        ::close (fd);
    }
}

FirstInstance::Answer FirstInstance::askToShow (const juce::File& file, int timeoutMs)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (! addressOf (socketFileFor (file), address, length))
        return Answer::none;

    const auto start = juce::Time::getMillisecondCounter();
    const auto limit = (juce::uint32) juce::jmax (0, timeoutMs);
    const auto left = [start, limit]
    {
        const auto spent = juce::Time::getMillisecondCounter() - start;
        return spent >= limit ? 0 : (int) (limit - spent);
    };
    for (;;)
    {
        // Non-blocking: a process that holds the socket but takes no asks
        // (stopped, hung) fills its queue of connections, and a blocking
        // connect would then wait for it without end.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return Answer::none;
        int result = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), length);
        if (result != 0 && errno == EINTR)
            result = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), length);
        const int error = result == 0 ? 0 : errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
        {
            // Its queue is full: it holds the socket but does not answer.
            ::close (fd);
            return Answer::busy;
        }
        bool connected = result == 0;
        if (error == EINPROGRESS)
        {
            int soError = 0;
            socklen_t soLength = sizeof (soError);
            connected = readable (fd, left(), POLLOUT)
                        && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) == 0 && soError == 0;
            if (! connected)
            {
                ::close (fd);
                return Answer::busy;
            }
        }
        if (connected)
        {
            writeAll (fd, showAsk);
            // The first process takes a moment to show itself; what it has
            // not replied within the time is taken as not answering.
            const auto reply = readLine (fd, left());
            ::close (fd);
            if (reply == shownReply)
                return Answer::shown;
            return reply == closingReply ? Answer::closing : Answer::busy;
        }
        ::close (fd);
        // Not open (yet, or any more): asked again until the time is up.
        if (left() <= 0)
            return Answer::none;
        juce::Thread::sleep (juce::jmin (50, left()));
    }
}
} // namespace bk
