#pragma once

#include <juce_core/juce_core.h>

namespace bk
{
// Where The Vexa's proxy lives and how the client identifies itself.
//
// Kept in "config.json" in the per-user data folder under "vexaUrl" and
// "vexaToken"; the same file holds the library's own settings, so writing
// here keeps every other key. The environment variables BRAKKON_VEXA_URL,
// BRAKKON_VEXA_TOKEN and BRAKKON_VEXA_TIMEOUT_MS override the file.
//
// The token is a credential: it is sent in the request header and nowhere
// else, and is never logged or shown.
struct VexaSettings
{
    // Base address of the proxy, e.g. "https://vexa.example.com". The client
    // posts to this address + "/vexa". Empty: no proxy, the client is offline.
    juce::String proxyUrl;

    // The client token sent as "x-brakkon-client". An empty or blank token
    // read from the file or the environment counts as unset (the default).
    juce::String clientToken = defaultClientToken();

    // Time-out of a whole request in ms, from the start of the connection to
    // the last byte of the answer; 0 or less means each request's own default.
    int timeoutMs = 0;

    static juce::String defaultClientToken();

    // "config.json" in the per-user data folder.
    static juce::File configFile();

    // The settings from "config.json", then the environment overrides.
    // Missing, unreadable or malformed settings give the defaults.
    static VexaSettings load();

    // Writes the proxy address and the token into "config.json", keeping every
    // other key and its order. A token equal to the default (or blank) is not
    // stored. The file is readable by its owner only: it holds the token.
    // The time-out is not stored. Returns false when the file could not be
    // written.
    bool save() const;
};

// The status line of a feature that needs The Vexa when no proxy address is
// set: that none is, and where to set it (one line of the status line at
// every window size).
juce::String noVexaAddressMessage (const juce::String& feature);
} // namespace bk
