#include "library/VexaSettings.h"

#include "base/BoundedParse.h"
#include "model/Documents.h"
#include "base/Paths.h"

#include <cstdlib>
#include <optional>

namespace bk
{
namespace
{
constexpr const char* urlKey = "vexaUrl";
constexpr const char* tokenKey = "vexaToken";

// The environment variable's value when it is set (even to an empty text).
std::optional<juce::String> environment (const char* name)
{
    if (const auto* value = std::getenv (name))
        return juce::String::fromUTF8 (value);
    return std::nullopt;
}
} // namespace

juce::String VexaSettings::defaultClientToken()
{
    return "bk-yoq-client-7f3a91c2";
}

juce::File VexaSettings::configFile()
{
    return appDataDir().getChildFile ("config.json");
}

VexaSettings VexaSettings::load()
{
    VexaSettings s;

    const auto config = parseJsonBounded (loadTextFile (configFile(), documentLimits::settings.maxBytes));
    if (auto* o = config.getDynamicObject())
    {
        if (o->hasProperty (urlKey))
            s.proxyUrl = o->getProperty (urlKey).toString().trim();
        if (o->hasProperty (tokenKey))
            s.clientToken = o->getProperty (tokenKey).toString();
    }

    if (const auto url = environment ("BRAKKON_VEXA_URL"))
        s.proxyUrl = url->trim();
    if (const auto token = environment ("BRAKKON_VEXA_TOKEN"))
        s.clientToken = *token;
    if (const auto timeout = environment ("BRAKKON_VEXA_TIMEOUT_MS"))
        s.timeoutMs = juce::jlimit (0, 600000, timeout->getIntValue());

    // An empty or blank token is no token: the request would go out without
    // its client header. It counts as unset.
    if (s.clientToken.trim().isEmpty())
        s.clientToken = defaultClientToken();

    return s;
}

bool VexaSettings::save() const
{
    const auto file = configFile();

    juce::var config;
    auto problem = ReadProblem::none;
    const auto text = loadTextFile (file, documentLimits::settings.maxBytes, &problem);
    if (problem == ReadProblem::none)
        config = parseJsonBounded (text);

    // Settings behind links that lead in a circle are not damaged: they are
    // left as they are, and nothing can be written through them.
    if (problem == ReadProblem::linkLoop)
        return false;

    if (config.getDynamicObject() == nullptr)
    {
        // Settings that are there but could not be read are kept under
        // another name before anything is written in their place; when they
        // cannot be moved they are not replaced.
        if (problem != ReadProblem::missing && moveDamagedDocumentAside (file) == juce::File())
            return false;
        config = juce::var (new juce::DynamicObject());
    }

    auto* o = config.getDynamicObject();
    o->setProperty (urlKey, proxyUrl);
    if (clientToken == defaultClientToken() || clientToken.trim().isEmpty())
        o->removeProperty (tokenKey);
    else
        o->setProperty (tokenKey, clientToken);

    const auto written = juce::JSON::toString (config, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    return writePrivateTextAtomically (written, file);
}

juce::String noVexaAddressMessage (const juce::String& feature)
{
    return feature + ": no \"" + juce::String (urlKey) + "\" in config.json";
}
} // namespace bk
