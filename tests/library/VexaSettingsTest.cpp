/*
 * Checks how bk::VexaSettings loads the proxy URL, client token and time-out, and how save writes
 * them back. The values come from the per-user config.json, then from the BRAKKON_VEXA_*
 * environment variables, which override the file. The fixture clears those variables and deletes
 * the file before and after each case, so every case starts with neither; writeConfig creates the
 * folder and sets the file's text. Saving merges into the existing JSON object, keeping other keys
 * and their order. It leaves out the default token and the time-out, and restricts the file to its
 * owner.
 */
#include "library/VexaSettings.h"
#include "base/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
class VexaSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEnvironment();
        // configFile is the path that load and save use, so deleting it here makes every case
        // start without the file.
        file = bk::VexaSettings::configFile();
        file.deleteFile();
    }

    void TearDown() override
    {
        clearEnvironment();
        file.deleteFile();
    }

    static void clearEnvironment()
    {
        unsetenv ("BRAKKON_VEXA_URL");
        unsetenv ("BRAKKON_VEXA_TOKEN");
        unsetenv ("BRAKKON_VEXA_TIMEOUT_MS");
    }

    void writeConfig (const juce::String& text)
    {
        // In this void helper a failed ASSERT ends only the helper, not the calling case.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    juce::File file;
};
} // namespace

TEST_F (VexaSettingsTest, LivesInThePerUserDataFolder)
{
    // The same file the library keeps its folders and onboarding flag in.
    EXPECT_EQ (file, bk::appDataDir().getChildFile ("config.json"));
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)));
}

TEST_F (VexaSettingsTest, WithoutFileOrEnvironmentThereIsNoProxy)
{
    // With nothing set there is no proxy, the token is the built-in default (never empty) and the
    // time-out is 0.
    const auto s = bk::VexaSettings::load();
    EXPECT_TRUE (s.proxyUrl.isEmpty());
    EXPECT_EQ (s.clientToken, bk::VexaSettings::defaultClientToken());
    EXPECT_FALSE (s.clientToken.isEmpty());
    EXPECT_EQ (s.timeoutMs, 0);

    // Empty text, invalid JSON, a non-object and a truncated object all load as if there were no
    // file.
    for (const char* broken : { "", "not json", "[1,2]", "42", "{\"vexaUrl\":" })
    {
        writeConfig (broken);
        const auto b = bk::VexaSettings::load();
        EXPECT_TRUE (b.proxyUrl.isEmpty()) << broken;
        EXPECT_EQ (b.clientToken, bk::VexaSettings::defaultClientToken()) << broken;
    }
}

TEST_F (VexaSettingsTest, FileThenEnvironment)
{
    writeConfig (R"({"dirs":["/a"],"vexaUrl":" https://vexa.example.com ","vexaToken":"from-file"})");
    auto s = bk::VexaSettings::load();
    // The URL is trimmed of its surrounding blanks, and the unrelated dirs key is ignored.
    EXPECT_EQ (s.proxyUrl, "https://vexa.example.com");
    EXPECT_EQ (s.clientToken, "from-file");

    // Each variable that is set overrides the file's value, and the time-out is read only from the
    // environment here.
    setenv ("BRAKKON_VEXA_URL", "http://127.0.0.1:9", 1);
    setenv ("BRAKKON_VEXA_TOKEN", "from-env", 1);
    setenv ("BRAKKON_VEXA_TIMEOUT_MS", "1500", 1);
    s = bk::VexaSettings::load();
    EXPECT_EQ (s.proxyUrl, "http://127.0.0.1:9");
    EXPECT_EQ (s.clientToken, "from-env");
    EXPECT_EQ (s.timeoutMs, 1500);

    // An empty override switches the proxy off.
    setenv ("BRAKKON_VEXA_URL", "", 1);
    EXPECT_TRUE (bk::VexaSettings::load().proxyUrl.isEmpty());

    // A negative time-out is held at 0.
    setenv ("BRAKKON_VEXA_TIMEOUT_MS", "-20", 1);
    EXPECT_EQ (bk::VexaSettings::load().timeoutMs, 0);
}

TEST_F (VexaSettingsTest, SavingKeepsEveryOtherKeyInOrder)
{
    // The file uses CRLF line ends and holds three keys the settings do not own. After saving, it
    // must still use only CRLF, keep those keys first in their order and add vexaUrl last.
    writeConfig ("{\r\n  \"dirs\": [\"/music/a\", \"/music/b\"],\r\n  \"onboarded\": true,\r\n  \"future\": {\"x\": 1}\r\n}");

    bk::VexaSettings s;
    s.proxyUrl = "https://vexa.example.com";
    s.timeoutMs = 1234;
    ASSERT_TRUE (s.save());

    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto config = juce::JSON::parse (text);
    auto* o = config.getDynamicObject();
    ASSERT_NE (o, nullptr);
    const auto& props = o->getProperties();
    ASSERT_EQ (props.size(), 4);
    EXPECT_EQ (props.getName (0).toString(), "dirs");
    EXPECT_EQ (props.getName (1).toString(), "onboarded");
    EXPECT_EQ (props.getName (2).toString(), "future");
    EXPECT_EQ (props.getName (3).toString(), "vexaUrl");
    EXPECT_EQ (config["dirs"][1].toString(), "/music/b");
    EXPECT_TRUE ((bool) config["onboarded"]);
    EXPECT_EQ ((int) config["future"]["x"], 1);
    // The default token and the time-out are not written.
    EXPECT_FALSE (o->hasProperty ("vexaToken"));
    EXPECT_FALSE (text.contains (bk::VexaSettings::defaultClientToken()));
    EXPECT_FALSE (text.contains ("1234"));

    EXPECT_EQ (bk::VexaSettings::load().proxyUrl, "https://vexa.example.com");

    // A token of the user's own is kept, and dropped again when reset.
    s.clientToken = "my-own";
    ASSERT_TRUE (s.save());
    EXPECT_EQ (bk::VexaSettings::load().clientToken, "my-own");
    s.clientToken = bk::VexaSettings::defaultClientToken();
    ASSERT_TRUE (s.save());
    EXPECT_FALSE (file.loadFileAsString().contains ("vexaToken"));
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["dirs"].size(), 2);
}

TEST_F (VexaSettingsTest, SavingWithoutAFileOrOverANonObject)
{
    bk::VexaSettings s;
    s.proxyUrl = "https://p.example";
    ASSERT_TRUE (s.save());
    EXPECT_EQ (bk::VexaSettings::load().proxyUrl, "https://p.example");

    // Over a non-object the text is replaced by a new object holding just vexaUrl, since the
    // time-out and the default token are not written.
    writeConfig ("[1,2,3]");
    ASSERT_TRUE (s.save());
    const auto config = juce::JSON::parse (file.loadFileAsString());
    ASSERT_TRUE (config.isObject());
    EXPECT_EQ (config.getDynamicObject()->getProperties().size(), 1);
}

namespace
{
// Returns the nine permission bits, or -1 when stat fails, so a missing file never matches 0600.
int permissionsOf (const juce::File& f)
{
    struct stat st {};
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return (int) (st.st_mode & 0777);
}
} // namespace

TEST_F (VexaSettingsTest, TheFileWithTheTokenIsReadableByItsOwnerOnly)
{
    // Also when the file was there before with open permissions.
    writeConfig (R"({"dirs":["/a"]})");
    // Opening the file to 0644 first checks that save tightens an existing file, not only a new
    // one.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

    bk::VexaSettings s;
    s.proxyUrl = "https://vexa.example.com";
    s.clientToken = "secret-of-mine";
    ASSERT_TRUE (s.save());
    EXPECT_EQ (permissionsOf (file), 0600);
    EXPECT_EQ (bk::VexaSettings::load().clientToken, "secret-of-mine");
}

TEST_F (VexaSettingsTest, AnEmptyOrBlankTokenCountsAsUnset)
{
    writeConfig (R"({"vexaToken":""})");
    EXPECT_EQ (bk::VexaSettings::load().clientToken, bk::VexaSettings::defaultClientToken());
    writeConfig (R"({"vexaToken":"  "})");
    EXPECT_EQ (bk::VexaSettings::load().clientToken, bk::VexaSettings::defaultClientToken());

    // A blank environment token does not override the file either; the default is used.
    setenv ("BRAKKON_VEXA_TOKEN", " ", 1);
    EXPECT_EQ (bk::VexaSettings::load().clientToken, bk::VexaSettings::defaultClientToken());
    unsetenv ("BRAKKON_VEXA_TOKEN");

    // A blank token is not stored either.
    bk::VexaSettings s;
    s.clientToken = "   ";
    ASSERT_TRUE (s.save());
    EXPECT_FALSE (file.loadFileAsString().contains ("vexaToken"));
}
