#include "library/AIClient.h"
#include "library/VexaSettings.h"
#include "VexaLoopbackProxy.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

using bk::test::LoopbackProxy;
using Reply = LoopbackProxy::Reply;

namespace
{
// SetUp installs this value so every test begins with a known non-blank token, and tests compare
// the x-brakkon-client header against it.
const char* const testToken = "loopback-test-token";

// Collects one callback's result: value stays empty until the callback runs, onMessageThread
// records where it ran, and calls counts how often it ran so that a double delivery can be caught.
template <typename T>
struct Delivery
{
    std::optional<T> value;
    bool onMessageThread = false;
    int calls = 0;
};

class AIClientTest : public ::testing::Test
{
protected:
    // Clears any URL and timeout inherited from the shell, so a test that never calls useProxy
    // runs with no configured proxy and no overridden timeout.
    void SetUp() override
    {
        unsetenv ("BRAKKON_VEXA_URL");
        unsetenv ("BRAKKON_VEXA_TIMEOUT_MS");
        setenv ("BRAKKON_VEXA_TOKEN", testToken, 1);
    }

    // Removes all three variables, including values a test set itself (timeout, token), so the
    // next test starts from SetUp's state alone.
    void TearDown() override
    {
        unsetenv ("BRAKKON_VEXA_URL");
        unsetenv ("BRAKKON_VEXA_TOKEN");
        unsetenv ("BRAKKON_VEXA_TIMEOUT_MS");
    }

    // setenv copies the string, so the buffer from toRawUTF8 need not outlive the call; a later
    // call replaces the value, which lets one test switch between proxies.
    static void useProxy (const juce::String& url) { setenv ("BRAKKON_VEXA_URL", url.toRawUTF8(), 1); }
    static void useProxy (const LoopbackProxy& p) { useProxy (p.baseUrl()); }

    // The asker of the fixture's own requests: it outlives every test.
    static const bk::MessageThreadLifeline& asker()
    {
        // A function-local static is built on first use and lives until program exit, so a request
        // still in flight when a test ends still has a live asker.
        static const bk::MessageThreadLifeline lifeline;
        return lifeline;
    }

    // Callers wrap the result in EXPECT_TRUE or ASSERT_TRUE, so a false return counts as a test
    // failure; the 30000 ms default bound keeps a stuck request from hanging the suite.
    static bool pumpUntil (const std::function<bool()>& done, int boundMs = 30000)
    {
        return bk::test::pumpUntil (done, boundMs);
    }

    // Starts a request; the delivery is shared with the callback so that a
    // late answer never writes into a finished test.
    static std::shared_ptr<Delivery<bk::VexaResponse>> start (const juce::String& mode, const juce::String& query)
    {
        auto d = std::make_shared<Delivery<bk::VexaResponse>>();
        // The lambda captures d by value, so the Delivery lives as long as the client holds the
        // callback, even after the caller has dropped its own copy.
        bk::AIClient::request (mode, query, asker(), [d] (bk::VexaResponse r)
        {
            // Recorded before value is set, because tests treat value.has_value() as the sign that
            // every field is filled.
            d->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            d->value = std::move (r);
            ++d->calls;
        });
        return d;
    }

    // When no answer comes in time, value_or returns a default VexaResponse, so the expectations
    // that follow fail on values instead of dereferencing an empty optional.
    static bk::VexaResponse ask (const juce::String& mode, const juce::String& query)
    {
        const auto d = start (mode, query);
        EXPECT_TRUE (pumpUntil ([&] { return d->value.has_value(); })) << "no answer for " << query;
        EXPECT_TRUE (d->onMessageThread);
        return d->value.value_or (bk::VexaResponse());
    }

    // Same pattern through requestRaw, which delivers a juce::var, and it also demands exactly one
    // delivery; a void var from the client and a missing answer both return void, and only the
    // pumpUntil expectation tells them apart.
    static juce::var askRaw (const juce::String& mode, const juce::String& query)
    {
        auto d = std::make_shared<Delivery<juce::var>>();
        bk::AIClient::requestRaw (mode, query, asker(), [d] (juce::var v)
        {
            d->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            d->value = std::move (v);
            ++d->calls;
        });
        EXPECT_TRUE (pumpUntil ([&] { return d->value.has_value(); })) << "no raw answer for " << query;
        EXPECT_TRUE (d->onMessageThread);
        EXPECT_EQ (d->calls, 1);
        return d->value.value_or (juce::var());
    }

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort()
    {
        // Binding to port 0 lets the OS choose a free port, and closing the listener straight away
        // leaves that port with nothing accepting, so a connection to it is refused.
        juce::StreamingSocket s;
        EXPECT_TRUE (s.createListener (0, "127.0.0.1"));
        const auto port = s.getBoundPort();
        s.close();
        return port;
    }

    // Used to pad bodies to exact byte sizes and to build deep bracket nesting.
    static juce::String fill (char c, size_t n) { return juce::String::repeatedString (juce::String::charToString (c), (int) n); }

    // The words the tests expect the client to build from query when no usable answer exists:
    // lower-cased, with the comma and the double space producing no empty words.
    static juce::StringArray fallbackWords() { return { "dark", "punchy", "kick" }; }

    // Sets up the JUCE message manager for the fixture's lifetime; message pumping and
    // isThisTheMessageThread depend on it.
    juce::ScopedJuceInitialiser_GUI gui;
};

// Mixed case, a comma and a double space give the local keyword split something to normalise.
const juce::String query = "Dark,  Punchy KICK";
} // namespace

TEST_F (AIClientTest, EndpointAcceptsOnlySafeProxyAddresses)
{
    struct Case
    {
        const char* base;
        const char* endpoint;
    };
    // A base is trimmed and gets /vexa appended without doubling a trailing slash, and the
    // scheme's case is kept; an empty endpoint means refused. https passes for any well-formed
    // host, but plain http passes only for loopback hosts, and 127.0.0.1.example.com shows that a
    // loopback-looking prefix is not enough. Credentials, a query, a fragment, a bad or
    // out-of-range port, a space in the host, an empty host and any other scheme are all refused.
    const Case cases[] = {
        { "https://vexa.example.com", "https://vexa.example.com/vexa" },
        { "https://vexa.example.com/", "https://vexa.example.com/vexa" },
        { " https://vexa.example.com:8443/api ", "https://vexa.example.com:8443/api/vexa" },
        { "HTTPS://Vexa.Example.com", "HTTPS://Vexa.Example.com/vexa" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/vexa" },
        { "http://localhost", "http://localhost/vexa" },
        { "http://[::1]:9000", "http://[::1]:9000/vexa" },
        { "", "" },
        { "http://vexa.example.com", "" },          // plain http leaves this machine
        { "http://127.0.0.1.example.com", "" },
        { "http://10.0.0.1", "" },
        { "ftp://127.0.0.1", "" },
        { "file:///tmp", "" },
        { "/tmp/vexa", "" },
        { "https://user:pw@vexa.example.com", "" },
        { "https://vexa.example.com?x=1", "" },
        { "https://vexa.example.com/#frag", "" },
        { "https://vexa.example.com:99999", "" },
        { "https://vexa.example.com:12ab", "" },
        { "https://vexa.example .com", "" },
        { "https://", "" },
    };
    // Streaming c.base names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ (bk::AIClient::endpointFor (c.base), juce::String (c.endpoint)) << c.base;
}

TEST_F (AIClientTest, RequestBodyIsOrderedMultiLineJson)
{
    // The exact string pins the wire format: mode before query, CRLF line ends and two-space
    // indent; an empty query still yields the key with an empty string value.
    const auto body = bk::AIClient::requestBody ("find", "dark kick");
    EXPECT_EQ (body, "{\r\n  \"mode\": \"find\",\r\n  \"query\": \"dark kick\"\r\n}");
    EXPECT_EQ (bk::AIClient::requestBody ("make", ""), "{\r\n  \"mode\": \"make\",\r\n  \"query\": \"\"\r\n}");
}

TEST_F (AIClientTest, EveryModePostsToVexaWithHeadersAndBody)
{
    // Every request gets the same small object, so this test only inspects what the proxy
    // received.
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json (R"({"keywords":["ok"]})"); });
    ASSERT_TRUE (proxy.isListening());
    useProxy (proxy);

    EXPECT_TRUE (ask ("find", "dark kick").online);
    EXPECT_TRUE (ask ("make", "glassy pluck").online);
    EXPECT_TRUE (askRaw ("synthpatch", "warm pad").isObject());

    // received() lists requests in arrival order, and that matches the order sent because each ask
    // waits for its answer before the next request starts.
    const auto got = proxy.received();
    ASSERT_EQ (got.size(), 3u);
    const std::pair<const char*, const char*> sent[] = { { "find", "dark kick" }, { "make", "glassy pluck" }, { "synthpatch", "warm pad" } };
    for (size_t i = 0; i < got.size(); ++i)
    {
        const auto& r = got[i];
        EXPECT_EQ (r.method, "POST");
        EXPECT_EQ (r.path, "/vexa");
        EXPECT_EQ (r.headers.getValue ("Content-Type", {}), "application/json");
        EXPECT_EQ (r.headers.getValue ("x-brakkon-client", {}), testToken);
        // The raw bytes must equal requestBody's output, which ties what goes over the wire to the
        // function tested above.
        EXPECT_EQ (r.bodyText(), bk::AIClient::requestBody (sent[i].first, sent[i].second));

        const auto body = juce::JSON::parse (r.bodyText());
        ASSERT_TRUE (body.isObject());
        const auto& props = body.getDynamicObject()->getProperties();
        // Parsing checks the structure on its own terms: exactly two properties, mode first and
        // query second, with both values coming through unchanged.
        ASSERT_EQ (props.size(), 2);
        EXPECT_EQ (props.getName (0).toString(), "mode");
        EXPECT_EQ (props.getName (1).toString(), "query");
        EXPECT_EQ (body["mode"].toString(), sent[i].first);
        EXPECT_EQ (body["query"].toString(), sent[i].second);
    }
}

TEST_F (AIClientTest, QueryTextReachesTheProxyAsValidJsonInUtf8)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json ("{}"); });
    useProxy (proxy);

    // The query mixes quotes, a backslash, CR/LF, a tab, a BEL control character, non-ASCII
    // sequences and a slash, so each JSON escaping rule is exercised.
    const auto tricky = juce::String::fromUTF8 ("say \"hi\" \\ back\r\nnext\tline\a caf\xc3\xa9 \xf0\x9f\x8e\xb5 /");
    ask ("find", tricky);
    ask ("find", "");

    const auto got = proxy.received();
    ASSERT_EQ (got.size(), 2u);

    // The body is inspected as bytes, because converting it to a juce::String first would hide how
    // the characters were encoded.
    const auto& raw = got[0].body;
    const std::string bytes (static_cast<const char*> (raw.getData()), raw.getSize());
    EXPECT_NE (bytes.find ("caf\xc3\xa9"), std::string::npos);        // UTF-8 bytes, not escapes
    EXPECT_NE (bytes.find ("\xf0\x9f\x8e\xb5"), std::string::npos);
    EXPECT_EQ (bytes.find ("\\u00e9"), std::string::npos);
    EXPECT_NE (bytes.find ("\\u0007"), std::string::npos);           // a control character is escaped the JSON way
    EXPECT_NE (bytes.find ("\\\"hi\\\""), std::string::npos);
    EXPECT_NE (bytes.find ("\\r\\n"), std::string::npos);
    // Bytes below 0x20 may appear only as the CR and LF of the multi-line layout; the tab and BEL
    // inside the query must arrive escaped.
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if ((unsigned char) bytes[i] < 0x20)
        {
            EXPECT_TRUE (bytes[i] == '\r' || bytes[i] == '\n') << "raw control byte at " << i;
        }
    }

    EXPECT_EQ (juce::JSON::parse (got[0].bodyText())["query"].toString(), tricky);

    // The empty query must still be sent as a string property, not dropped and not sent as null.
    const auto empty = juce::JSON::parse (got[1].bodyText());
    ASSERT_TRUE (empty.getDynamicObject() != nullptr && empty.getDynamicObject()->hasProperty ("query"));
    EXPECT_TRUE (empty["query"].isString());
    EXPECT_TRUE (empty["query"].toString().isEmpty());
}

TEST_F (AIClientTest, EveryAnswerSituationGivesAUsableAnswer)
{
    // The padding alone is maxAnswerBytes long, so with the 17 bytes of wrapper the body exceeds
    // the cap by 17.
    const auto oversized = R"({"keywords":[")" + fill ('a', (size_t) bk::AIClient::maxAnswerBytes) + R"("]})";
    const auto head = juce::String (R"({"keywords":["big"],"pad":")");
    // head is 27 characters, so padding of cap − 29 plus the closing quote and brace gives exactly
    // cap bytes; the ASSERT below confirms the arithmetic.
    const auto atCap = head + fill ('b', (size_t) bk::AIClient::maxAnswerBytes - (size_t) head.length() - 2) + "\"}";
    ASSERT_EQ (atCap.getNumBytesAsUTF8(), (size_t) bk::AIClient::maxAnswerBytes);

    struct Case
    {
        const char* name;
        Reply reply;
        bool online;
        juce::String message;
        juce::StringArray words;
    };
    // Each case names a body and the expected outcome. A non-object, an error object, an oversized
    // body or one nested too deeply gives online false and the fallback words. In those cases
    // message is the server's message, else its error code, else bad_response. An array counts as
    // online with no words, and a body at exactly the cap is still accepted, so only bodies beyond
    // the cap are rejected.
    const Case cases[] = {
        { "error object with status 500", Reply::json (R"({"error":"quota","message":"Try again later"})", 500), false, "Try again later", fallbackWords() },
        { "error without message", Reply::json (R"({"error":"quota"})"), false, "quota", fallbackWords() },
        { "html error page", Reply::html ("<html><body>502 Bad Gateway</body></html>", 502), false, "bad_response", fallbackWords() },
        { "html with status 200", Reply::html ("<!doctype html><p>hi</p>", 200), false, "bad_response", fallbackWords() },
        { "empty body", Reply::json ("", 200), false, "bad_response", fallbackWords() },
        { "bare number", Reply::json ("42"), false, "bad_response", fallbackWords() },
        { "bare string", Reply::json ("\"kick\""), false, "bad_response", fallbackWords() },
        { "null", Reply::json ("null"), false, "bad_response", fallbackWords() },
        { "array", Reply::json ("[1,2,3]"), true, "", {} },
        { "oversized body", Reply::json (oversized), false, "bad_response", fallbackWords() },
        { "body exactly at the cap", Reply::json (atCap), true, "", { "big" } },
        { "hostile nesting", Reply::json (fill ('[', 300000)), false, "bad_response", fallbackWords() },
        { "ordinary nesting", Reply::json (R"({"keywords":["deep"],"x":)" + fill ('[', 100) + fill (']', 100) + "}"), true, "", { "deep" } },
        { "good find answer", Reply::json (R"({"keywords":["808","boom"],"categories":["Kicks"],"brightness":"dark","length":"any"})"), true, "", { "808", "boom" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // c is captured by reference; cases outlives the proxy, which is destroyed at the end of
        // each loop iteration.
        LoopbackProxy proxy ([&c] (const LoopbackProxy::Received&) { return c.reply; });
        useProxy (proxy);

        const auto r = ask ("find", query);
        // ok is expected true in every case here, while online tells whether the answer came from
        // the proxy or was built locally.
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.online, c.online);
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (r.filters.words, c.words) << r.filters.words.joinIntoString ("|");
        // One request per case: a bad answer is not retried.
        EXPECT_EQ (proxy.count(), 1);
        // An offline answer must also carry no categories and no synth, so nothing from a rejected
        // body gets through.
        if (! c.online)
        {
            EXPECT_TRUE (r.filters.categories.isEmpty());
            EXPECT_FALSE (r.hasSynth);
        }
    }
}

TEST_F (AIClientTest, GoodAnswersForFindAndMake)
{
    // The handler answers by mode, so one proxy serves both asks.
    LoopbackProxy proxy ([] (const LoopbackProxy::Received& r)
    {
        const auto mode = juce::JSON::parse (r.bodyText())["mode"].toString();
        if (mode == "find")
            return Reply::json (R"({"keywords":["glass","pluck"],"categories":["Synths","FX"],"brightness":"bright","length":"short"})");
        return Reply::json (R"({"keywords":["pluck"],"categories":["Synths"],
            "synth":{"durationMs":650,"layers":[{"wave":"triangle","freqStartHz":880,"freqEndHz":870,"decayMs":400},{"wave":"noise","gainDb":-18}]},
            "profile":{"brightness01":0.85,"sub01":0.05,"short01":0.8},
            "recipe":{"filterType":"highpass","filterHz":300,"grit":0.1,"layer":{"category":"FX","gainDb":-12}}})");
    });
    useProxy (proxy);

    const auto find = ask ("find", "glassy pluck");
    EXPECT_TRUE (find.ok);
    EXPECT_TRUE (find.online);
    EXPECT_TRUE (find.message.isEmpty());
    EXPECT_EQ (find.filters.words, juce::StringArray ("glass", "pluck"));
    EXPECT_EQ (find.filters.categories, juce::StringArray ("Synths", "FX"));
    EXPECT_EQ (find.filters.brightness, "bright");
    EXPECT_EQ (find.filters.length, "short");

    const auto make = ask ("make", "glassy pluck");
    EXPECT_TRUE (make.online);
    EXPECT_TRUE (make.hasSynth);
    // The wave and filterType strings come back as integer codes; the exact codes are pinned
    // below, so changing the client's mapping means updating them.
    EXPECT_EQ (make.durationMs, 650.0f);
    ASSERT_EQ (make.layers.size(), 2u);
    EXPECT_EQ (make.layers[0].wave, 3);
    EXPECT_EQ (make.layers[0].freqStartHz, 880.0f);
    EXPECT_EQ (make.layers[1].wave, 4);
    EXPECT_EQ (make.layers[1].gainDb, -18.0f);
    // 0.85 has no exact float representation, so a tolerant comparison is used, while the other
    // values are whole numbers and compare exactly.
    EXPECT_FLOAT_EQ (make.profile.brightness01, 0.85f);
    EXPECT_EQ (make.recipe.filterType, 2);
    EXPECT_EQ (make.recipe.filterHz, 300.0f);
    EXPECT_EQ (make.recipe.layer.category, "FX");
    EXPECT_EQ (make.recipe.layer.gainDb, -12.0f);
}

TEST_F (AIClientTest, HostileNumbersOverTheWireStayInRange)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&)
    {
        // Values past the double range, huge negatives, strings and null each stand where a number
        // is expected, so every field has to be replaced or limited.
        return Reply::json (R"({"synth":{"durationMs":1e999,"layers":[{"freqStartHz":-1e999,"decayMs":1e300,"gainDb":"nan"}]},
                                "profile":{"sub01":1e999},"recipe":{"compRatio":-1e300,"decayMs":null,"filterHz":"inf"}})");
    });
    useProxy (proxy);

    const auto r = ask ("make", "weird");
    ASSERT_TRUE (r.online);
    // These pin the exact number each field takes when its input is unusable; a change to the
    // client's limits or defaults must update them.
    EXPECT_EQ (r.durationMs, 500.0f);
    ASSERT_EQ (r.layers.size(), 1u);
    EXPECT_EQ (r.layers[0].freqStartHz, 440.0f);
    EXPECT_EQ (r.layers[0].decayMs, 6000.0f);
    EXPECT_EQ (r.layers[0].gainDb, -3.0f);
    EXPECT_EQ (r.profile.sub01, 0.3f);
    EXPECT_EQ (r.recipe.compRatio, 1.0f);
    EXPECT_EQ (r.recipe.decayMs, 1.0f);
    EXPECT_EQ (r.recipe.filterHz, 1000.0f);
}

TEST_F (AIClientTest, WithoutAConnectionTheKeywordsAnswer)
{
    // Nothing listens on the port.
    useProxy ("http://127.0.0.1:" + juce::String (closedPort()));
    // With the connection refused, the answer is marked offline and its words are built locally
    // from the query.
    auto r = ask ("find", query);
    EXPECT_TRUE (r.ok);
    EXPECT_FALSE (r.online);
    EXPECT_EQ (r.message, "offline");
    EXPECT_EQ (r.filters.words, fallbackWords());
    // The raw entry point signals the same failure with a void var instead of fallback data.
    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());

    // No proxy set at all (or only blanks): told apart from one that cannot
    // be reached.
    for (const auto* none : { "", "   " })
    {
        // useProxy sets the variable instead of unsetting it, so this checks that a value made
        // only of blanks is treated like no value at all.
        useProxy (none);
        r = ask ("make", query);
        EXPECT_TRUE (r.ok);
        EXPECT_FALSE (r.online);
        EXPECT_EQ (r.message, "no_proxy");
        EXPECT_EQ (r.filters.words, fallbackWords());
    }
    EXPECT_EQ (r.filters.words, fallbackWords());
    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());
}

TEST_F (AIClientTest, AnUnsafeProxyAddressIsNeverUsed)
{
    // A local file that looks like an answer must not be read as one.
    const bk::test::TempFolder folder ("bk-vexa");
    const auto& dir = folder.dir;
    // The file is named vexa, which is exactly what endpointFor would append, so reading a file
    // URL would return these words.
    ASSERT_TRUE (dir.getChildFile ("vexa").replaceWithText (R"({"keywords":["leaked"]})"));

    // toString(false) yields a file URL for the folder. A refused address is reported as offline,
    // unlike a blank one, which gives no_proxy.
    useProxy (juce::URL (dir).toString (false));
    const auto r = ask ("find", query);
    EXPECT_FALSE (r.online);
    EXPECT_EQ (r.message, "offline");
    EXPECT_EQ (r.filters.words, fallbackWords());
    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());

    // A token that could smuggle in another header line is not sent.
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json ("{}"); });
    useProxy (proxy);
    // The token is changed after useProxy and still takes effect, so it is read per request; one
    // containing CR/LF makes the client send nothing, and the proxy counts zero requests.
    setenv ("BRAKKON_VEXA_TOKEN", "abc\r\nx-other: 1", 1);
    EXPECT_EQ (ask ("find", query).message, "offline");
    EXPECT_EQ (proxy.count(), 0);
}

TEST_F (AIClientTest, AProxyWhoseCertificateIsNotTrustedGetsNothing)
{
    // A TLS server on 127.0.0.1 with a self-signed certificate: the client
    // must refuse the handshake rather than send the token to it.
    const juce::File openssl ("/usr/bin/openssl");
    if (! openssl.existsAsFile())
        GTEST_SKIP() << "openssl is not installed";

    const bk::test::TempFolder folder ("bk-vexa-tls");
    const auto& dir = folder.dir;
    const auto key = dir.getChildFile ("key.pem").getFullPathName();
    const auto cert = dir.getChildFile ("cert.pem").getFullPathName();

    juce::ChildProcess make;
    ASSERT_TRUE (make.start (juce::StringArray { openssl.getFullPathName(), "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                 "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                                 "-addext", "subjectAltName=IP:127.0.0.1" },
                             0));
    ASSERT_TRUE (make.waitForProcessToFinish (60000));
    ASSERT_EQ (make.getExitCode(), 0u);

    // closedPort supplies a free port for s_server to bind.
    const auto port = closedPort();
    juce::ChildProcess server;
    // -www answers plain HTTP over TLS and -naccept 8 makes the server exit after eight
    // connections, which bounds its life if kill is never reached.
    ASSERT_TRUE (server.start (juce::StringArray { openssl.getFullPathName(), "s_server", "-accept", "127.0.0.1:" + juce::String (port),
                                                   "-cert", cert, "-key", key, "-www", "-naccept", "8" }));

    // Wait (bounded) until it listens.
    const auto listening = [port]
    {
        juce::StreamingSocket probe;
        return probe.connect ("127.0.0.1", port, 200);
    };
    bool up = false;
    // Polls up to 100 times and stops early if the server exits; the comma expression pumps
    // messages for 50 ms and yields false, so the loop continues until a probe connects.
    for (int i = 0; i < 100 && ! up && server.isRunning(); ++i)
        up = listening() || (bk::test::pumpMessages (50), false);
    ASSERT_TRUE (up);

    useProxy ("https://127.0.0.1:" + juce::String (port));
    const auto r = ask ("find", query);
    EXPECT_FALSE (r.online);
    EXPECT_EQ (r.message, "offline");
    EXPECT_EQ (r.filters.words, fallbackWords());
    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());

    // The server heard the client turn its certificate down.
    server.kill();
    // After kill, readAllProcessOutput returns what the server printed, where OpenSSL reports the
    // TLS alert the client sent as unknown ca.
    EXPECT_TRUE (server.readAllProcessOutput().contains ("unknown ca"));
}

TEST_F (AIClientTest, AHangingProxyTimesOut)
{
    // The hanging reply never answers, so only the client's timeout ends the request, and 1000 ms
    // keeps the test short.
    setenv ("BRAKKON_VEXA_TIMEOUT_MS", "1000", 1);
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&)
    {
        Reply r;
        r.hang = true;
        return r;
    });
    useProxy (proxy);

    const auto r = ask ("find", query);
    EXPECT_FALSE (r.online);
    EXPECT_EQ (r.message, "offline");
    EXPECT_EQ (r.filters.words, fallbackWords());
    // One request shows the timed-out attempt was not retried.
    EXPECT_EQ (proxy.count(), 1);

    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());
}

TEST_F (AIClientTest, ATricklingProxyIsCutOffAtTheRequestTimeOut)
{
    // Headers at once, then a long answer at 250 bytes a second: every read
    // gets a little, so only a limit on the whole request ends it.
    setenv ("BRAKKON_VEXA_TIMEOUT_MS", "2000", 1);
    // About 60000 bytes at 250 bytes a second would take roughly 240 s, far past the 2000 ms
    // limit, so an answer arriving in seconds shows the whole-request cut-off worked.
    const auto body = R"({"keywords":["never"],"pad":")" + fill ('x', 60000) + "\"}";
    LoopbackProxy proxy ([body] (const LoopbackProxy::Received&)
    {
        auto r = Reply::json (body);
        r.trickleBytesPerSecond = 250;
        return r;
    });
    useProxy (proxy);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto d = start ("find", query);
    ASSERT_TRUE (pumpUntil ([&] { return d->value.has_value(); }, 15000));
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_FALSE (d->value->online);
    EXPECT_EQ (d->value->message, "offline");
    EXPECT_EQ (d->value->filters.words, fallbackWords());
    // The lower bound shows the client waited out the limit; the 3500 ms upper bound leaves margin
    // on a slow machine while still ruling out a per-read timeout.
    EXPECT_GE (tookMs, 1900.0);
    EXPECT_LE (tookMs, 3500.0);

    // The raw entry point keeps the same limit.
    const auto rawStarted = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());
    EXPECT_LE (juce::Time::getMillisecondCounterHiRes() - rawStarted, 3500.0);
}

TEST_F (AIClientTest, AnEmptyOrBlankTokenSendsTheDefaultOne)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json (R"({"keywords":["kick"]})"); });
    useProxy (proxy);

    // An empty string and a mix of spaces and a tab both count as blank, and the request still
    // goes out.
    for (const auto* blank : { "", "  \t " })
    {
        setenv ("BRAKKON_VEXA_TOKEN", blank, 1);
        EXPECT_TRUE (ask ("find", query).online);
    }

    const auto got = proxy.received();
    ASSERT_EQ (got.size(), 2u);
    for (const auto& r : got)
        EXPECT_EQ (r.headers.getValue ("x-brakkon-client", {}), bk::VexaSettings::defaultClientToken());
}

TEST_F (AIClientTest, RawAnswersComeBackUnchanged)
{
    const auto oversized = R"({"name":")" + fill ('p', (size_t) bk::AIClient::maxAnswerBytes) + "\"}";

    struct Case
    {
        const char* name;
        Reply reply;
        juce::String expectedJson; // empty: a void value
    };
    // Unlike request, requestRaw passes any parsed object or array through unchanged, even an
    // error object sent with status 500; HTML, a bare number, an empty body, an oversized body or
    // excessive nesting gives void.
    const Case cases[] = {
        { "object", Reply::json (R"({"osc":[{"wave":"saw","level":0.8}],"cutoff":1200})"), R"({"osc":[{"wave":"saw","level":0.8}],"cutoff":1200})" },
        { "error object with status 500", Reply::json (R"({"error":"quota"})", 500), R"({"error":"quota"})" },
        { "array", Reply::json ("[1,\"two\"]"), "[1,\"two\"]" },
        { "html page", Reply::html ("<html>oops</html>", 500), "" },
        { "bare number", Reply::json ("7"), "" },
        { "empty body", Reply::json (""), "" },
        { "oversized body", Reply::json (oversized), "" },
        { "hostile nesting", Reply::json (fill ('{', 1) + fill ('[', 100000)), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackProxy proxy ([&c] (const LoopbackProxy::Received&) { return c.reply; });
        useProxy (proxy);

        const auto v = askRaw ("synthpatch", "warm pad");
        if (c.expectedJson.isEmpty())
            EXPECT_TRUE (v.isVoid());
        else
            EXPECT_EQ (juce::JSON::toString (v, true), juce::JSON::toString (juce::JSON::parse (c.expectedJson), true));
    }
}

TEST_F (AIClientTest, RedirectsStayWithinTheProxyOrigin)
{
    // Same origin: followed, with the same body and token.
    {
        // A 307 keeps the method and body, and the client is expected to resend both, with the
        // token, to the new path on the same origin.
        LoopbackProxy proxy ([] (const LoopbackProxy::Received& r)
        {
            if (r.path == "/vexa")
                return Reply::redirect (307, "/v2/vexa");
            return Reply::json (R"({"keywords":["moved"]})");
        });
        useProxy (proxy);

        const auto r = ask ("find", query);
        EXPECT_TRUE (r.online);
        EXPECT_EQ (r.filters.words, juce::StringArray ("moved"));
        const auto got = proxy.received();
        ASSERT_EQ (got.size(), 2u);
        EXPECT_EQ (got[1].path, "/v2/vexa");
        EXPECT_EQ (got[1].method, "POST");
        EXPECT_EQ (got[1].headers.getValue ("x-brakkon-client", {}), testToken);
        EXPECT_EQ (got[1].bodyText(), got[0].bodyText());
    }

    // Another origin (another port): not followed, the token stays home.
    {
        LoopbackProxy elsewhere ([] (const LoopbackProxy::Received&) { return Reply::json (R"({"keywords":["stolen"]})"); });
        const auto target = elsewhere.baseUrl() + "/vexa";
        // The redirect target is a second proxy on another port. The first proxy's count of 2
        // covers ask and askRaw, each of which stops at the redirect.
        LoopbackProxy proxy ([target] (const LoopbackProxy::Received&) { return Reply::redirect (302, target); });
        useProxy (proxy);

        const auto r = ask ("find", query);
        EXPECT_FALSE (r.online);
        EXPECT_EQ (r.message, "bad_response");
        EXPECT_EQ (r.filters.words, fallbackWords());
        EXPECT_TRUE (askRaw ("synthpatch", "pad").isVoid());
        EXPECT_EQ (proxy.count(), 2);
        EXPECT_EQ (elsewhere.count(), 0);
    }

    // A redirect loop ends after five hops.
    {
        // Each hop appends x to the path, so no location repeats; six requests are the first one
        // plus five followed redirects before the client gives up with bad_response.
        LoopbackProxy proxy ([] (const LoopbackProxy::Received& r) { return Reply::redirect (308, r.path + "x"); });
        useProxy (proxy);

        const auto r = ask ("find", query);
        EXPECT_FALSE (r.online);
        EXPECT_EQ (r.message, "bad_response");
        EXPECT_EQ (proxy.count(), 6);
    }
}

TEST_F (AIClientTest, EachRequestDeliversOnceToItsOwnCallback)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received& r)
    {
        return Reply::json (R"({"keywords":[")" + juce::JSON::parse (r.bodyText())["query"].toString() + "\"]}");
    });
    useProxy (proxy);

    // Both requests start before any pumping, so they are in flight together; the proxy echoes
    // each query as its keyword, which shows which answer reached which callback.
    const auto first = start ("find", "first");
    const auto second = start ("find", "second");
    ASSERT_TRUE (pumpUntil ([&] { return first->value.has_value() && second->value.has_value(); }));
    EXPECT_EQ (first->value->filters.words, juce::StringArray ("first"));
    EXPECT_EQ (second->value->filters.words, juce::StringArray ("second"));

    // Nothing more arrives afterwards.
    bk::test::drainMessages();
    EXPECT_EQ (first->calls, 1);
    EXPECT_EQ (second->calls, 1);
}

TEST_F (AIClientTest, AnAnswerForAVanishedAskerIsNeverDelivered)
{
    struct Asker
    {
        juce::StringArray shown;
        bk::MessageThreadLifeline lifeline;
    };

    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json (R"({"keywords":["late"]})"); });

    // One pass uses a reachable proxy and the other an empty URL, which yields a locally built
    // answer, so both delivery paths are covered.
    for (const bool online : { true, false })
    {
        SCOPED_TRACE (online ? "online" : "offline");
        useProxy (online ? proxy.baseUrl() : juce::String());

        auto kept = std::make_unique<Asker>();
        auto gone = std::make_unique<Asker>();
        auto delivered = std::make_shared<std::atomic<int>> (0);
        // Held by each request's callback until the client lets go of it.
        auto keptHeld = std::make_shared<int> (0), goneHeld = std::make_shared<int> (0);

        const auto ask = [delivered] (Asker& asker, const juce::String& q, std::shared_ptr<int> held)
        {
            // a points into the Asker, and for gone that Asker is destroyed before any answer is
            // pumped; the lifeline inside it is what must keep this body from running.
            bk::AIClient::request ("find", q, asker.lifeline, [a = &asker, delivered, held] (bk::VexaResponse r)
            {
                ++*delivered;
                a->shown = r.filters.words;
            });
        };

        ask (*gone, "vanishing", goneHeld);
        ask (*kept, "staying", keptHeld);
        // Reset straight after both requests start and before any message is pumped, so gone's
        // answer can only arrive after its asker is gone.
        gone.reset();

        // Both answers have come back and both callbacks are released: the
        // gone asker's without running.
        ASSERT_TRUE (pumpUntil ([&] { return keptHeld.use_count() == 1 && goneHeld.use_count() == 1; }));
        EXPECT_EQ (delivered->load(), 1);
        // Offline, the local keyword split of the single query word is what gets shown.
        EXPECT_EQ (kept->shown, online ? juce::StringArray ("late") : juce::StringArray ("staying"));
    }
}

TEST_F (AIClientTest, AnEmptyCallbackStartsNothing)
{
    LoopbackProxy proxy ([] (const LoopbackProxy::Received&) { return Reply::json ("{}"); });
    useProxy (proxy);

    // An empty std::function must make both entry points return without sending anything.
    bk::AIClient::request ("find", "kick", asker(), {});
    bk::AIClient::requestRaw ("synthpatch", "pad", asker(), {});

    // A request sent afterwards is the first one the proxy sees.
    ask ("find", "after");
    const auto got = proxy.received();
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (juce::JSON::parse (got[0].bodyText())["query"].toString(), "after");
}
