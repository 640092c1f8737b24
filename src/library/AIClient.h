#pragma once

#include "library/VexaResponse.h"
#include "base/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace bk
{
// Client of The Vexa, the assistant behind FIND, MAKE IT and AI PATCH.
//
// Each request is one JSON POST to the proxy (see VexaSettings), sent from
// the process's worker pool; the answer comes back on the message thread
// through the asker's lifeline: the callback runs exactly once if the asker
// still exists then, and never once it has gone (it is released on the
// message thread either way). The client keeps no state: no queue, no
// cache, no retry, no cancelling.
//
// Answers are untrusted: the body is read up to 1 MiB (a longer body is a bad
// answer), overly deep nesting is refused before parsing, and redirects are
// followed only within the proxy's own origin, so the client token never
// travels anywhere else.
class AIClient
{
public:
    // Posts {"mode", "query"} and delivers the parsed answer. When the proxy
    // cannot be used the keyword fallback of the query is delivered instead,
    // with `online` false and `message` telling why: "no_proxy" when no proxy
    // is set, "offline" when it cannot be reached or has not answered in full
    // within the time-out (which bounds the whole request, not only the
    // connection), "bad_response" or the proxy's error text otherwise. An
    // empty callback starts nothing. `asker` is the lifeline of the object
    // that wants the answer.
    static void request (const juce::String& mode,
                         const juce::String& query,
                         const MessageThreadLifeline& asker,
                         std::function<void (VexaResponse)> callback);

    // The same exchange, delivering the answer's parsed JSON object or array
    // unchanged; a void value whenever there is none.
    static void requestRaw (const juce::String& mode,
                            const juce::String& query,
                            const MessageThreadLifeline& asker,
                            std::function<void (juce::var)> callback);

    // The same, also telling why there is no answer: "no_proxy" when no
    // proxy address is set, "offline" when it cannot be used or has not
    // answered in full in time, "bad_response" when the answer is not a JSON
    // object or array; empty with an answer.
    static void requestRawWithReason (const juce::String& mode,
                                      const juce::String& query,
                                      const MessageThreadLifeline& asker,
                                      std::function<void (juce::var, juce::String)> callback);

    // Reads an answer. Never fails: a value that is not an object or array
    // gives ok false and "bad_response"; an object with "error" gives ok false
    // and the proxy's message.
    static VexaResponse parse (const juce::var& answer);

    // The keyword answer made from the user's own words: ok true, online
    // false, the lower-cased query split at blanks and commas as search words.
    static VexaResponse offlineFallback (const juce::String& query);

    // The POST body for a request: a JSON object with "mode" then "query",
    // one member per line, "\r\n" line ends, text outside ASCII as UTF-8.
    static juce::String requestBody (const juce::String& mode, const juce::String& query);

    // The address requests go to for a configured proxy address (its base +
    // "/vexa"), or an empty text when the address is unusable: only https, or
    // plain http to a loopback host, with no credentials, query or fragment.
    static juce::String endpointFor (const juce::String& proxyUrl);

    // Time-outs of the two entry points when the settings give none.
    static constexpr int requestTimeoutMs = 20000;
    static constexpr int requestRawTimeoutMs = 25000;

    // The longest answer body read, in bytes.
    static constexpr int maxAnswerBytes = 1 << 20;

    AIClient() = delete;
};
} // namespace bk
