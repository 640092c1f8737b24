#pragma once

// A stand-in for The Vexa's proxy for tests: a tiny HTTP/1.1 server on
// 127.0.0.1 with an ephemeral port. It serves one connection at a time,
// records every request and answers from a handler. It stops by itself after
// a bounded lifetime, and at once when destroyed.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace bk::test
{
class LoopbackProxy : private juce::Thread
{
public:
    struct Received
    {
        juce::String method, path;
        juce::StringPairArray headers; // keys compared without letter case
        juce::MemoryBlock body;

        juce::String bodyText() const { return juce::String::fromUTF8 ((const char*) body.getData(), (int) body.getSize()); }
    };

    struct Reply
    {
        int status = 200;
        juce::String contentType = "application/json";
        juce::MemoryBlock body;
        juce::StringPairArray extraHeaders;
        bool hang = false; // accept the request and never answer it
        // When above 0: the status line and headers go out at once, then the
        // body a few bytes at a time at about this rate, like a proxy that
        // keeps a connection alive without ever finishing its answer.
        int trickleBytesPerSecond = 0;

        static Reply json (const juce::String& text, int status = 200)
        {
            Reply r;
            r.status = status;
            r.body = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return r;
        }

        static Reply html (const juce::String& text, int status)
        {
            auto r = json (text, status);
            r.contentType = "text/html";
            return r;
        }

        static Reply redirect (int status, const juce::String& location)
        {
            Reply r;
            r.status = status;
            r.contentType = "text/plain";
            r.extraHeaders.set ("Location", location);
            return r;
        }
    };

    using Handler = std::function<Reply (const Received&)>;

    explicit LoopbackProxy (Handler h, int lifetimeMs = 60000)
        : juce::Thread ("loopback proxy"), handler (std::move (h)), lifetime (lifetimeMs)
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackProxy() override
    {
        stopThread (10000);
    }

    bool isListening() const { return listener.getBoundPort() > 0; }
    int port() const { return listener.getBoundPort(); }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port()); }

    std::vector<Received> received() const
    {
        std::lock_guard<std::mutex> l (lock);
        return requests;
    }

    int count() const
    {
        std::lock_guard<std::mutex> l (lock);
        return (int) requests.size();
    }

    // Hung requests whose client has gone (closed the connection).
    int abandoned() const { return hungUp.load(); }

private:
    void run() override
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) lifetime;
        while (! threadShouldExit() && juce::Time::getMillisecondCounter() < end)
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client != nullptr)
                serve (*client, end);
        }
    }

    // Reads up to `wanted` more bytes into `into`; false on close, error or time-out.
    bool readSome (juce::StreamingSocket& s, juce::MemoryBlock& into, juce::uint32 end)
    {
        while (! threadShouldExit() && juce::Time::getMillisecondCounter() < end)
        {
            const auto ready = s.waitUntilReady (true, 50);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            char buffer[4096];
            const auto n = s.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                return false;
            into.append (buffer, (size_t) n);
            return true;
        }
        return false;
    }

    // The socket may be non-blocking after reads, so a full send buffer is
    // waited out (within the connection's time bound).
    void sendAll (juce::StreamingSocket& s, const void* data, size_t size, juce::uint32 end)
    {
        auto* p = static_cast<const char*> (data);
        while (size > 0 && ! threadShouldExit() && juce::Time::getMillisecondCounter() < end)
        {
            const auto n = ::send (s.getRawSocketHandle(), p, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            {
                s.waitUntilReady (false, 50);
                continue;
            }
            if (n <= 0)
                return;
            p += n;
            size -= (size_t) n;
        }
    }

    static juce::String headerText (const juce::MemoryBlock& data, size_t headerEnd)
    {
        return juce::String::fromUTF8 ((const char*) data.getData(), (int) headerEnd);
    }

    void serve (juce::StreamingSocket& s, juce::uint32 serverEnd)
    {
        const auto end = juce::jmin (serverEnd, juce::Time::getMillisecondCounter() + 20000u);

        juce::MemoryBlock data;
        size_t headerEnd = 0;
        for (;;)
        {
            const auto text = juce::String::fromUTF8 ((const char*) data.getData(), (int) data.getSize());
            const auto idx = text.indexOf ("\r\n\r\n");
            if (idx >= 0)
            {
                headerEnd = (size_t) text.substring (0, idx).getNumBytesAsUTF8();
                break;
            }
            if (! readSome (s, data, end))
                return;
        }

        Received r;
        const auto lines = juce::StringArray::fromLines (headerText (data, headerEnd));
        juce::StringArray requestLine;
        requestLine.addTokens (lines[0], " ", {});
        r.method = requestLine[0];
        r.path = requestLine[1];
        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].contains (":"))
                r.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                               lines[i].fromFirstOccurrenceOf (":", false, false).trim());

        const auto bodyStart = headerEnd + 4;
        const auto wanted = (size_t) r.headers.getValue ("Content-Length", "0").getLargeIntValue();

        if (r.headers.getValue ("Expect", {}).equalsIgnoreCase ("100-continue"))
        {
            const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
            sendAll (s, cont, strlen (cont), end);
        }

        while (data.getSize() < bodyStart + wanted)
            if (! readSome (s, data, end))
                return;

        r.body = juce::MemoryBlock (static_cast<const char*> (data.getData()) + bodyStart, wanted);

        const auto reply = handler (r);
        {
            std::lock_guard<std::mutex> l (lock);
            requests.push_back (r);
        }

        if (reply.hang)
        {
            // Hold the connection open without a word until the client gives up.
            juce::MemoryBlock ignored;
            while (readSome (s, ignored, end))
                ignored.reset();
            ++hungUp;
            return;
        }

        juce::String head;
        head << "HTTP/1.1 " << reply.status << " " << (reply.status < 300 ? "OK" : reply.status < 400 ? "Moved" : "Error") << "\r\n"
             << "Content-Type: " << reply.contentType << "\r\n"
             << "Content-Length: " << (juce::int64) reply.body.getSize() << "\r\n"
             << "Connection: close\r\n";
        for (const auto& key : reply.extraHeaders.getAllKeys())
            head << key << ": " << reply.extraHeaders[key] << "\r\n";
        head << "\r\n";

        sendAll (s, head.toRawUTF8(), head.getNumBytesAsUTF8(), end);
        if (reply.trickleBytesPerSecond > 0)
            trickle (s, reply.body, reply.trickleBytesPerSecond, end);
        else
            sendAll (s, reply.body.getData(), reply.body.getSize(), end);
    }

    // Ten small pieces a second until the body is out, the client has gone,
    // or the connection's time bound or the server's stop comes.
    void trickle (juce::StreamingSocket& s, const juce::MemoryBlock& body, int bytesPerSecond, juce::uint32 end)
    {
        const auto piece = (size_t) juce::jmax (1, bytesPerSecond / 10);
        for (size_t sent = 0; sent < body.getSize() && ! threadShouldExit() && juce::Time::getMillisecondCounter() < end;)
        {
            const auto n = juce::jmin (piece, body.getSize() - sent);
            if (::send (s.getRawSocketHandle(), static_cast<const char*> (body.getData()) + sent, n, MSG_NOSIGNAL) <= 0)
                return;
            sent += n;
            wait (100);
        }
    }

    Handler handler;
    int lifetime;
    juce::StreamingSocket listener;
    mutable std::mutex lock;
    std::vector<Received> requests;
    std::atomic<int> hungUp { 0 };
};
} // namespace bk::test
