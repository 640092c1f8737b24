#include "library/AIClient.h"

#include "library/VexaSettings.h"
#include "base/BoundedParse.h"
#include "base/WorkerPool.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace bk
{
namespace
{
constexpr int maxRedirects = 5;

//==============================================================================
// The proxy's origin: scheme, host and port. The client token is only ever
// sent to this one origin.
struct Origin
{
    juce::String scheme;
    juce::String host;
    int port = 0;

    bool operator== (const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
    juce::String prefix() const { return scheme + "://" + host + ":" + juce::String (port); }
};

bool isDottedLoopback (const juce::String& host)
{
    juce::StringArray parts;
    parts.addTokens (host, ".", {});
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& p : parts)
        if (p.isEmpty() || p.length() > 3 || ! p.containsOnly ("0123456789") || p.getIntValue() > 255)
            return false;
    return true;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "localhost" || host == "[::1]" || isDottedLoopback (host);
}

bool hasUnsafeCharacters (const juce::String& s)
{
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c <= ' ' || c == 0x7f)
            return true;
    }
    return false;
}

// Accepts "https://host[:port]..." for any host, and plain "http://" only for
// loopback hosts (a proxy running on this machine). Anything else - other
// schemes, local files, credentials in the address - is refused.
std::optional<Origin> originOf (const juce::String& url)
{
    if (hasUnsafeCharacters (url) || ! url.contains ("://"))
        return std::nullopt;

    Origin o;
    o.scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    const auto rest = url.fromFirstOccurrenceOf ("://", false, false);

    auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    if (authority.isEmpty() || authority.containsChar ('@'))
        return std::nullopt;

    juce::String portText;
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        if (close < 0)
            return std::nullopt;
        o.host = authority.substring (0, close + 1).toLowerCase();
        const auto after = authority.substring (close + 1);
        if (after.isNotEmpty())
        {
            if (! after.startsWithChar (':'))
                return std::nullopt;
            portText = after.substring (1);
        }
    }
    else
    {
        if (authority.indexOfChar (':') != authority.lastIndexOfChar (':'))
            return std::nullopt;
        o.host = authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
        if (authority.containsChar (':'))
            portText = authority.fromFirstOccurrenceOf (":", false, false);
    }

    if (o.host.isEmpty() || o.host == "[]")
        return std::nullopt;

    if (o.scheme == "https")
        o.port = 443;
    else if (o.scheme == "http" && isLoopbackHost (o.host))
        o.port = 80;
    else
        return std::nullopt;

    if (portText.isNotEmpty())
    {
        if (portText.length() > 5 || ! portText.containsOnly ("0123456789"))
            return std::nullopt;
        o.port = portText.getIntValue();
        if (o.port < 1 || o.port > 65535)
            return std::nullopt;
    }
    return o;
}

// Resolves a redirect target against the address that answered.
juce::String resolveLocation (const juce::String& current, const Origin& currentOrigin, const juce::String& location)
{
    const auto afterScheme = location.upToFirstOccurrenceOf ("://", false, false);
    if (location.contains ("://") && afterScheme.isNotEmpty()
        && afterScheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return location;
    if (location.startsWith ("//"))
        return currentOrigin.scheme + ":" + location;
    if (location.startsWithChar ('/'))
        return currentOrigin.prefix() + location;

    // A relative path replaces the last segment of the current path.
    const auto rest = current.fromFirstOccurrenceOf ("://", false, false);
    const auto pathStart = rest.indexOfChar ('/');
    auto path = pathStart < 0 ? juce::String ("/") : rest.substring (pathStart);
    path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    return currentOrigin.prefix() + path.upToLastOccurrenceOf ("/", true, false) + location;
}

//==============================================================================
struct Exchange
{
    enum class Result
    {
        noProxy, // no proxy address is set
        offline, // the proxy could not be used: refused address, no connection, or no answer in time
        broken,  // the proxy answered, but not with anything usable
        answered // `value` is the parsed body (void when it is not JSON)
    };

    Result result = Result::offline;
    juce::var value;
};

// The whole request's time limit. A thread of its own waits for it and then
// cancels the connection in use, so that neither a silent proxy nor one that
// trickles its answer byte by byte holds a request past it.
class RequestDeadline
{
public:
    // The watch runs as a job on the background pool; should the pool refuse
    // it (the process is ending), the connection's own timeout still holds.
    explicit RequestDeadline (int timeoutMs)
        : end (std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs))
    {
        if (! WorkerPool::background().post ([this] (const CancelFlag&) { watch(); }))
            watching = false;
    }

    ~RequestDeadline()
    {
        std::unique_lock<std::mutex> l (lock);
        finished = true;
        wake.notify_all();
        watchEnded.wait (l, [this] { return ! watching; });
    }

    int remainingMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        return (int) juce::jmax<juce::int64> (0, left.count());
    }

    bool passed() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return expired;
    }

    // Watches one connection while it lives: it is cancelled at the deadline
    // (at once when that has passed already).
    class Guard
    {
    public:
        Guard (RequestDeadline& d, juce::WebInputStream& s) : deadline (d)
        {
            const std::lock_guard<std::mutex> l (deadline.lock);
            deadline.stream = &s;
            if (deadline.expired)
                s.cancel();
        }

        ~Guard()
        {
            const std::lock_guard<std::mutex> l (deadline.lock);
            deadline.stream = nullptr;
        }

    private:
        RequestDeadline& deadline;
        JUCE_DECLARE_NON_COPYABLE (Guard)
    };

private:
    void watch()
    {
        std::unique_lock<std::mutex> l (lock);
        if (! wake.wait_until (l, end, [this] { return finished; }))
        {
            expired = true;
            if (stream != nullptr)
                stream->cancel();
        }
        // Under the lock: the owner may go as soon as it sees this.
        watching = false;
        watchEnded.notify_all();
    }

    const std::chrono::steady_clock::time_point end;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool finished = false;                   // guarded by lock
    bool expired = false;                    // guarded by lock
    juce::WebInputStream* stream = nullptr;  // guarded by lock
    std::condition_variable watchEnded;
    bool watching = true;                    // guarded by lock
};

Exchange::Result readCappedBody (juce::InputStream& in, juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out (body, false);
    char buffer[16384];
    for (;;)
    {
        const auto n = in.read (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        out.write (buffer, (size_t) n);
        if (out.getDataSize() > (size_t) AIClient::maxAnswerBytes)
            return Exchange::Result::broken;
    }
    out.flush();
    return Exchange::Result::answered;
}

Exchange exchange (const juce::String& mode, const juce::String& query, int defaultTimeoutMs)
{
    const auto settings = VexaSettings::load();
    if (settings.proxyUrl.trim().isEmpty())
        return { Exchange::Result::noProxy, {} };

    const auto endpoint = AIClient::endpointFor (settings.proxyUrl);
    if (endpoint.isEmpty())
        return {};

    // A token that could break out of its header line is not sent at all.
    if (settings.clientToken.containsAnyOf ("\r\n"))
        return {};

    const auto origin = *originOf (endpoint);
    const auto body = AIClient::requestBody (mode, query);
    const juce::MemoryBlock postData (body.toRawUTF8(), body.getNumBytesAsUTF8());
    const auto headers = juce::String ("Content-Type: application/json\r\n") + "x-brakkon-client: " + settings.clientToken;
    const auto timeoutMs = settings.timeoutMs > 0 ? settings.timeoutMs : defaultTimeoutMs;

    auto address = endpoint;
    RequestDeadline deadline (timeoutMs);

    // The network layer would follow redirects anywhere, carrying the token
    // with it; so it follows none, and same-origin ones are followed here.
    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        const auto remaining = deadline.remainingMs();
        if (remaining <= 0)
            return {};

        juce::WebInputStream stream (juce::URL (address).withPOSTData (postData), true);
        stream.withExtraHeaders (headers).withConnectionTimeout (remaining).withNumRedirectsToFollow (0);
        const RequestDeadline::Guard guard (deadline, stream);

        const bool connected = stream.connect (nullptr);
        if (deadline.passed() || ! connected || stream.isError())
            return {};

        const auto status = stream.getStatusCode();
        const auto location = stream.getResponseHeaders().getValue ("Location", {}).trim();
        if (status >= 300 && status < 400 && location.isNotEmpty())
        {
            const auto next = resolveLocation (address, origin, location);
            const auto nextOrigin = originOf (next);
            if (! nextOrigin.has_value() || ! (*nextOrigin == origin) || next.containsAnyOf ("#"))
                return { Exchange::Result::broken, {} };
            address = next;
            continue;
        }

        juce::MemoryBlock raw;
        const auto read = readCappedBody (stream, raw);
        if (deadline.passed())
            return {}; // cut off mid-answer: what arrived is not the answer
        if (read != Exchange::Result::answered)
            return { Exchange::Result::broken, {} };

        const auto text = textFromUtf8 (raw.getData(), raw.getSize());
        // Answers nest a few levels at most; anything far deeper is hostile
        // and would exhaust the worker's stack in the recursive parser.
        if (! jsonNestingWithinLimit (text))
            return { Exchange::Result::broken, {} };

        return { Exchange::Result::answered, juce::JSON::parse (text) };
    }

    return { Exchange::Result::broken, {} };
}

// Writes a JSON string body: quotes, backslashes and control characters
// escaped, everything else (non-ASCII letters included) as its UTF-8 bytes.
void writeEscaped (juce::MemoryOutputStream& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out.appendUTF8Char (c);
                break;
        }
    }
}
} // namespace

juce::String AIClient::endpointFor (const juce::String& proxyUrl)
{
    const auto base = proxyUrl.trim();
    if (base.isEmpty() || base.containsAnyOf ("?#") || ! originOf (base).has_value())
        return {};
    return base.trimCharactersAtEnd ("/") + "/vexa";
}

juce::String AIClient::requestBody (const juce::String& mode, const juce::String& query)
{
    juce::MemoryOutputStream out (mode.getNumBytesAsUTF8() + query.getNumBytesAsUTF8() + 64);
    out << "{\r\n  \"mode\": \"";
    writeEscaped (out, mode);
    out << "\",\r\n  \"query\": \"";
    writeEscaped (out, query);
    out << "\"\r\n}";
    return out.toUTF8();
}

void AIClient::request (const juce::String& mode, const juce::String& query, const MessageThreadLifeline& asker,
                        std::function<void (VexaResponse)> callback)
{
    if (! callback)
        return;

    WorkerPool::background().submit ([mode, query, road = asker.road(), callback = std::move (callback)] (const CancelFlag&) mutable
    {
        const auto ex = exchange (mode, query, requestTimeoutMs);

        VexaResponse answer;
        if (ex.result == Exchange::Result::noProxy)
            answer.message = "no_proxy";
        else if (ex.result == Exchange::Result::offline)
            answer.message = "offline";
        else if (ex.result == Exchange::Result::broken)
            answer.message = "bad_response";
        else
            answer = parse (ex.value);

        if (! answer.ok)
        {
            auto fallback = offlineFallback (query);
            fallback.message = answer.message;
            answer = std::move (fallback);
        }

        // The callback travels on with the answer, so whatever it holds is
        // released on the message thread, whether it ran or not.
        road.post ([callback = std::move (callback), answer = std::move (answer)] { callback (answer); });
    });
}

void AIClient::requestRaw (const juce::String& mode, const juce::String& query, const MessageThreadLifeline& asker,
                           std::function<void (juce::var)> callback)
{
    if (! callback)
        return;
    requestRawWithReason (mode, query, asker,
                          [callback = std::move (callback)] (juce::var value, juce::String) { callback (std::move (value)); });
}

void AIClient::requestRawWithReason (const juce::String& mode, const juce::String& query,
                                     const MessageThreadLifeline& asker,
                                     std::function<void (juce::var, juce::String)> callback)
{
    if (! callback)
        return;

    WorkerPool::background().submit ([mode, query, road = asker.road(), callback = std::move (callback)] (const CancelFlag&) mutable
    {
        const auto ex = exchange (mode, query, requestRawTimeoutMs);

        juce::var value;
        juce::String why;
        if (ex.result == Exchange::Result::noProxy)
            why = "no_proxy";
        else if (ex.result == Exchange::Result::offline)
            why = "offline";
        else if (ex.result == Exchange::Result::answered && (ex.value.isObject() || ex.value.isArray()))
            value = ex.value;
        else
            why = "bad_response";

        road.post ([callback = std::move (callback), value = std::move (value), why] { callback (value, why); });
    });
}
} // namespace bk
