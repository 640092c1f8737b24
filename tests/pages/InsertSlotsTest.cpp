#include "pages/MixPage.h"

#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "support/MenuLines.h"
#include "support/ProcessorInternals.h"

#include <thread>

#include <dlfcn.h>

using bk::test::live;

// Scanning LV2 plug-ins loads the plug-in world a second time, and the LV2
// library inside JUCE then drops its first set of plug-in classes without
// freeing them: a leak of the framework, not of the page.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_\n"
           "leak:zix_tree_\n";
}

namespace
{
// A real stereo plug-in without an editor of its own (its window shows the
// generic one), so it opens under a bare X server too; and a mono one, which
// no slot takes.
const juce::String routeUri ("http://gareus.org/oss/lv2/stereoroute");
const juce::String monoDelayUri ("http://gareus.org/oss/lv2/nodelay");

// The insert menu's lines, its submenus' in place.
std::vector<bk::test::MenuLine> linesOf (const juce::PopupMenu& menu)
{
    return bk::test::linesOf (menu, true);
}

class InsertSlotsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bk::test::provideWindowManagerAtoms();
        // The plug-in libraries stay mapped after their instances go, so the
        // leak checker can follow what their static data holds at exit.
        for (auto* so : { "/usr/lib/lv2/stereoroute.lv2/stereoroute.so" })
            dlopen (so, RTLD_NOW | RTLD_NODELETE);
    }

    void SetUp() override
    {
        page = std::make_unique<MixPage> (proc);
        page->setLookAndFeel (&lnf);
        page->setSize (1000, 560);
        page->onStatus = [this] (const juce::String& s) { statuses.add (s); };
    }

    void TearDown() override
    {
        if (page != nullptr)
            page->setLookAndFeel (nullptr);
        page.reset();
    }

    // Puts an instance into a slot the way the rack holds it.
    std::weak_ptr<juce::AudioPluginInstance> putFake (int slot, const juce::String& name)
    {
        auto instance = std::make_shared<bk::test::FakeInstance> (name, &events);
        live (proc).inserts.slots[(size_t) slot].instance = instance;
        return instance;
    }

    int openWindows() const
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            n += dynamic_cast<HostedPluginWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr ? 1 : 0;
        return n;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<juce::String> events; // outlives the instances that log into it
    bk::BKLookAndFeel lnf;
    BrakkonAudioProcessor proc;
    std::unique_ptr<MixPage> page;
    auto in() { return bk::test::internals (*page); }
    juce::StringArray statuses;
};

TEST_F (InsertSlotsTest, EmptySlotsOfferOnlyTheScan)
{
    for (int n = 0; n < 5; ++n)
    {
        EXPECT_EQ (in().insertButtons[(size_t) n].getButtonText(), "+ INSERT " + juce::String (n + 1));
        EXPECT_FALSE (in().insertButtons[(size_t) n].getToggleState());
    }
    const auto lines = linesOf (page->buildInsertMenu (0, {}));
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].id, MixPage::scanItem);
#if JUCE_LINUX
    EXPECT_EQ (lines[0].text, "Scan for plugins (VST3 + LV2)...");
#else
    EXPECT_EQ (lines[0].text, "Scan for plugins (" + bk::InsertRack::hostedFormatNames() + ")...");
#endif
    EXPECT_TRUE (lines[0].enabled);

    // Choices that mean nothing for an empty slot change nothing.
    for (const int id : { 0, MixPage::openItem, MixPage::bypassItem, MixPage::firstPluginItem, MixPage::firstPluginItem + 3, -7 })
        page->handleInsertChoice (0, id, {});
    EXPECT_EQ (live (proc).inserts.getInstance (0), nullptr);
    EXPECT_FALSE (live (proc).inserts.isBypassed (0));
    EXPECT_EQ (in().insertWindows[0], nullptr);
}

TEST_F (InsertSlotsTest, KnownPlugInsAreGroupedByManufacturer)
{
    const auto describe = [] (const char* name, const char* maker, const char* format, const char* id)
    {
        juce::PluginDescription d;
        d.name = name;
        d.manufacturerName = maker;
        d.pluginFormatName = format;
        d.fileOrIdentifier = id;
        d.uniqueId = d.deprecatedUid = juce::String (id).hashCode();
        return d;
    };
    juce::Array<juce::PluginDescription> known { describe ("Zed", "acme", "LV2", "a"), describe ("Amp", "ACME", "LV2", "b"),
                                                 describe ("Blank", "  ", "LV2", "c"), describe ("Twin", "Dup", "LV2", "d"),
                                                 describe ("Twin", "Dup", "VST3", "e") };
    const auto lines = linesOf (page->buildInsertMenu (0, known));
    // scan, separator, then the submenus' own items as the iterator walks them
    std::map<juce::String, int> ids;
    juce::StringArray texts;
    for (const auto& l : lines)
    {
        texts.add (l.text);
        if (l.sub == nullptr && ! l.separator && l.id != MixPage::scanItem)
            ids[l.text] = l.id;
    }
    EXPECT_TRUE (texts.contains ("Other")) << texts.joinIntoString ("|").toStdString();
    EXPECT_EQ (texts.indexOf ("acme") >= 0 || texts.indexOf ("ACME") >= 0, true);
    EXPECT_FALSE (texts.contains ("acme") && texts.contains ("ACME")) << "one submenu for both spellings";
    EXPECT_EQ (ids["Zed"], MixPage::firstPluginItem + 0);
    EXPECT_EQ (ids["Amp"], MixPage::firstPluginItem + 1);
    EXPECT_EQ (ids["Blank"], MixPage::firstPluginItem + 2);
    EXPECT_EQ (ids["Twin (LV2)"], MixPage::firstPluginItem + 3);
    EXPECT_EQ (ids["Twin (VST3)"], MixPage::firstPluginItem + 4);
}

// The menu offers only plug-ins that run with a stereo input and a stereo
// output, as a load wants them: MIDI tools, generators, meters without an
// output, mono plug-ins and those with a side-chain pair are left out, and the
// items' ids still name the entries of the copy the menu was built from.
TEST_F (InsertSlotsTest, TheMenuLeavesOutPlugInsThatDoNotRunInStereo)
{
    auto& rack = live (proc).inserts;
    rack.waitForKnownList();
    const auto describe = [] (const char* name, const char* id, int ins, int outs)
    {
        juce::PluginDescription d;
        d.name = name;
        d.manufacturerName = "x42";
        d.pluginFormatName = "LV2";
        d.fileOrIdentifier = id;
        d.uniqueId = d.deprecatedUid = juce::String (id).hashCode();
        d.numInputChannels = ins;
        d.numOutputChannels = outs;
        return d;
    };
    for (const auto& d : { describe ("MIDI Channel Filter", "urn:midi-filter", 0, 0), describe ("EQ", "urn:eq", 2, 2),
                           describe ("MIDI Chord", "urn:midi-chord", 0, 0), describe ("Tone", "urn:tone", 0, 2),
                           describe ("Meter", "urn:meter", 2, 0), describe ("Mono EQ", "urn:mono-eq", 1, 1),
                           describe ("Side-chain Comp", "urn:sc-comp", 4, 2) })
        rack.knownPlugins.addType (d);

    const auto offered = page->knownInserts();
    juce::StringArray names;
    for (const auto& d : offered)
        names.add (d.name);
    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"), "EQ");

    juce::StringArray items;
    for (const auto& l : linesOf (page->buildInsertMenu (0, offered)))
        if (l.sub == nullptr && ! l.separator && l.id >= MixPage::firstPluginItem)
        {
            items.add (l.text);
            EXPECT_EQ (offered[l.id - MixPage::firstPluginItem].name, l.text);
        }
    items.sort (false);
    EXPECT_EQ (items.joinIntoString ("|"), "EQ");
    rack.knownPlugins.clear();
}

// A slot counts as loaded by its instance: a plug-in whose description has no
// name still shows as loaded, with its menu, bypass and removal.
TEST_F (InsertSlotsTest, ASlotIsLoadedByItsInstanceNotItsName)
{
    putFake (1, "");
    page->refreshInsertButtons();
    auto& button = in().insertButtons[1];
    EXPECT_TRUE (button.getToggleState());
    EXPECT_FALSE (button.getButtonText().startsWith ("+ INSERT"));
    EXPECT_TRUE (button.getButtonText().isNotEmpty());

    const auto lines = linesOf (page->buildInsertMenu (1, {}));
    ASSERT_GE (lines.size(), 5u);
    EXPECT_EQ (lines[0].text, "Open Editor");
    EXPECT_EQ (lines[1].text, "Bypass");
    EXPECT_EQ (lines[2].text, "Remove");
    EXPECT_TRUE (lines[3].separator);
}

TEST_F (InsertSlotsTest, BypassAndRemoveRelabelTheSlot)
{
    putFake (3, "Crusher");
    page->refreshInsertButtons();
    auto& button = in().insertButtons[3];
    EXPECT_EQ (button.getButtonText(), "Crusher");
    EXPECT_TRUE (button.getToggleState());

    page->handleInsertChoice (3, MixPage::bypassItem, {});
    EXPECT_TRUE (live (proc).inserts.isBypassed (3));
    EXPECT_EQ (button.getButtonText(), "(BYP) Crusher");
    EXPECT_FALSE (button.getToggleState());
    EXPECT_TRUE (linesOf (page->buildInsertMenu (3, {}))[1].ticked);

    page->handleInsertChoice (3, MixPage::bypassItem, {});
    EXPECT_FALSE (live (proc).inserts.isBypassed (3));
    EXPECT_EQ (button.getButtonText(), "Crusher");
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (statuses.isEmpty()) << "bypass says nothing";

    page->openInsertEditor (3);
    ASSERT_NE (in().insertWindows[3], nullptr);
    events.clear();
    page->handleInsertChoice (3, MixPage::removeItem, {});
    EXPECT_EQ (in().insertWindows[3], nullptr);
    EXPECT_EQ (openWindows(), 0);
    EXPECT_EQ (live (proc).inserts.getInstance (3), nullptr);
    EXPECT_EQ (events, std::vector<juce::String> { "instance gone" });
    EXPECT_EQ (button.getButtonText(), "+ INSERT 4");
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (statuses.strings.getLast(), "INSERT 4 cleared");
}

TEST_F (InsertSlotsTest, OneEditorWindowPerSlotAtLeast280By160)
{
    putFake (0, "Tiny");
    putFake (2, "Other");
    page->refreshInsertButtons();
    page->openInsertEditor (0);
    page->openInsertEditor (0);
    page->openInsertEditor (2);
    page->openInsertEditor (4); // empty: nothing
    page->openInsertEditor (9);
    EXPECT_EQ (openWindows(), 2);
    ASSERT_NE (in().insertWindows[0], nullptr);
    EXPECT_EQ (in().insertWindows[4], nullptr);

    auto& w = *in().insertWindows[0];
    EXPECT_EQ (w.getName(), "Tiny");
    EXPECT_GE (w.getWidth(), 280);
    EXPECT_GE (w.getHeight(), 160);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (w.getEditor()), nullptr)
        << "a plug-in without an editor gets the generic one";

    // The close button closes that window only; the plug-in stays loaded.
    in().insertWindows[0]->closeButtonPressed();
    EXPECT_EQ (in().insertWindows[0], nullptr);
    EXPECT_NE (live (proc).inserts.getInstance (0), nullptr);
    EXPECT_EQ (in().insertButtons[0].getButtonText(), "Tiny");
    EXPECT_EQ (openWindows(), 1);
}

// A plug-in that has an editor of its own which does not start (an LV2 UI
// that refuses its host) gets the generic one, and the status line says why;
// a plug-in without an editor of its own gets the generic one. A window that
// opens says so, so the line never still tells of one that did not.
TEST_F (InsertSlotsTest, AnOwnEditorThatDoesNotStartGivesTheGenericOneAndSaysSo)
{
    struct RefusingEditor : bk::test::FakeInstance
    {
        using FakeInstance::FakeInstance;
        bool hasEditor() const override { return true; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    };
    live (proc).inserts.slots[1].instance = std::make_shared<RefusingEditor> ("Scope", &events);
    putFake (3, "Plain");
    page->refreshInsertButtons();

    statuses.clear();
    page->openInsertEditor (3);
    EXPECT_EQ (statuses.joinIntoString ("/"), "Plain's window is open (INSERT 4)");
    page->openInsertEditor (1);
    ASSERT_NE (in().insertWindows[1], nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (in().insertWindows[1]->getEditor()), nullptr);
    ASSERT_EQ (statuses.size(), 2);
    EXPECT_EQ (statuses[1], "Scope's own window did not open: showing its controls instead");
    EXPECT_GE (in().insertWindows[1]->getWidth(), 280);
    page->closeInsertWindow (3);
    page->openInsertEditor (3);
    // The line tells every window open, the window showing the generic
    // controls too.
    EXPECT_EQ (statuses[statuses.size() - 1], "2 insert windows are open (INSERT 2, INSERT 4)");
    EXPECT_EQ (page->openWindowsLine(), statuses[statuses.size() - 1]);
    page->closeInsertWindow (1);
    EXPECT_EQ (page->openWindowsLine(), "Plain's window is open (INSERT 4)");

    page->closeInsertWindow (1);
    page->closeInsertWindow (3);
    live (proc).inserts.clearSlot (1);
    live (proc).inserts.clearSlot (3);
}

// A window shares its instance: whatever replaces the slot, the editor goes
// before the instance does.
TEST_F (InsertSlotsTest, AWindowKeepsItsInstanceAliveUntilItCloses)
{
    const auto weak = putFake (1, "Held");
    page->openInsertEditor (1);
    ASSERT_NE (in().insertWindows[1], nullptr);

    // Cleared from another thread (the page hears nothing first).
    std::thread ([&] { live (proc).inserts.clearSlot (1); }).join();
    EXPECT_FALSE (weak.expired()) << "the window still shows it";
    ASSERT_NE (in().insertWindows[1], nullptr);
    EXPECT_EQ (in().insertWindows[1]->getInstance(), weak.lock().get());

    // The page notices at the editor's next tick and closes the window.
    page->tick ({});
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return in().insertWindows[1] == nullptr; }, 5000));
    EXPECT_EQ (openWindows(), 0);
}

TEST_F (InsertSlotsTest, AStateRestoreClosesTheWindowsBeforeReplacingTheSlots)
{
    juce::MemoryBlock chunk;
    {
        BrakkonAudioProcessor fresh;
        fresh.getStateInformation (chunk);
    }
    const auto weak = putFake (2, "Restored away");
    page->openInsertEditor (2);
    ASSERT_NE (in().insertWindows[2], nullptr);
    auto* editor = in().insertWindows[2]->getEditor();
    juce::Component::SafePointer<juce::Component> editorWatch (editor);

    proc.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (in().insertWindows[2], nullptr);
    EXPECT_EQ (editorWatch, nullptr);
    EXPECT_TRUE (weak.expired()) << "closed first, the instance went with the slot";
    EXPECT_EQ (events, std::vector<juce::String> { "instance gone" });
}

TEST_F (InsertSlotsTest, ClosingThePageClosesItsWindowsAndLeavesThePlugInsRunning)
{
    putFake (0, "A");
    putFake (4, "B");
    page->openInsertEditor (0);
    page->openInsertEditor (4);
    EXPECT_EQ (openWindows(), 2);
    page->setLookAndFeel (nullptr);
    page.reset();
    EXPECT_EQ (openWindows(), 0);
    EXPECT_NE (live (proc).inserts.getInstance (0), nullptr);
    EXPECT_NE (live (proc).inserts.getInstance (4), nullptr);
    EXPECT_TRUE (events.empty());
    EXPECT_FALSE (live (proc).inserts.beforeSlotChange) << "the rack no longer calls the page";
    live (proc).inserts.clearSlot (0);
}

// With the real LV2 plug-ins installed: a scan from the menu lists them and a
// slot loads one, bypasses and removes it, with its window.
TEST_F (InsertSlotsTest, ScanLoadBypassAndRemoveARealPlugIn)
{
    page->handleInsertChoice (0, MixPage::scanItem, {});
    ASSERT_FALSE (statuses.isEmpty());
    EXPECT_EQ (statuses[0], "Scanning your plugins - keep working, I'll holler when it's done");
    ASSERT_TRUE (live (proc).inserts.isScanning());

    const auto during = linesOf (page->buildInsertMenu (0, {}));
    EXPECT_EQ (during[0].text, "Scanning...");
    EXPECT_FALSE (during[0].enabled);
    page->handleInsertChoice (0, MixPage::scanItem, {});
    EXPECT_EQ (statuses.strings.getLast(), "A scan is already running");

    ASSERT_TRUE (bk::test::pumpUntil ([&] { return statuses.strings.getLast().endsWith (" plugins ready for the INSERT slots"); }, 120000));
    const int count = live (proc).inserts.knownPlugins.getNumTypes();
    EXPECT_EQ (statuses.strings.getLast(), juce::String (count) + " plugins ready for the INSERT slots");
    EXPECT_GT (count, 10);
    int progress = 0;
    for (const auto& s : statuses)
        progress += s.startsWith ("Scanning: ") ? 1 : 0;
    EXPECT_GT (progress, 0);
    EXPECT_EQ (in().insertButtons[0].getButtonText(), "+ INSERT 1") << "a finished scan does not relabel";

    // The menu now lists the plug-ins that run in stereo; the stereo router
    // is among its items, the mono delay is not.
    const auto known = page->knownInserts();
    int routeIndex = -1;
    for (int i = 0; i < known.size(); ++i)
        if (known.getReference (i).fileOrIdentifier == routeUri)
            routeIndex = i;
    ASSERT_GE (routeIndex, 0);
    bool listed = false;
    for (const auto& l : linesOf (page->buildInsertMenu (2, known)))
        listed = listed || l.id == MixPage::firstPluginItem + routeIndex;
    EXPECT_TRUE (listed);
    const auto all = live (proc).inserts.knownPlugins.getTypes();
    EXPECT_LT (known.size(), all.size());
    for (const auto& type : known)
        EXPECT_TRUE (bk::InsertRack::isAudioInsert (type)) << type.name;
    int monoIndex = -1;
    for (int i = 0; i < all.size(); ++i)
        if (all.getReference (i).fileOrIdentifier == monoDelayUri)
            monoIndex = i;
    ASSERT_GE (monoIndex, 0);
    for (const auto& type : known)
        EXPECT_NE (type.fileOrIdentifier, monoDelayUri);

    // A list that still offered the mono delay: the load refuses it and says why.
    page->handleInsertChoice (2, MixPage::firstPluginItem + monoIndex, all);
    EXPECT_EQ (statuses.strings.getLast(), "Couldn't load: This plug-in has a mono input: an insert needs stereo in and out");
    EXPECT_EQ (in().insertButtons[2].getButtonText(), "+ INSERT 3");
    EXPECT_EQ (openWindows(), 0);

    statuses.clear();
    page->handleInsertChoice (2, MixPage::firstPluginItem + routeIndex, known);
    const auto name = known.getReference (routeIndex).name;
    ASSERT_EQ (statuses.strings.getLast(), name + " -> INSERT 3");
    EXPECT_EQ (in().insertButtons[2].getButtonText(), name);
    EXPECT_TRUE (in().insertButtons[2].getToggleState());
    ASSERT_NE (in().insertWindows[2], nullptr);
    EXPECT_GE (in().insertWindows[2]->getWidth(), 280);
    EXPECT_GE (in().insertWindows[2]->getHeight(), 160);
    EXPECT_EQ (openWindows(), 1);

    // Loading again into the same slot replaces plug-in and window.
    const auto first = live (proc).inserts.getInstance (2).get();
    page->handleInsertChoice (2, MixPage::firstPluginItem + routeIndex, known);
    EXPECT_NE (live (proc).inserts.getInstance (2).get(), first);
    EXPECT_EQ (openWindows(), 1);

    page->handleInsertChoice (2, MixPage::bypassItem, known);
    EXPECT_EQ (in().insertButtons[2].getButtonText(), "(BYP) " + name);
    page->handleInsertChoice (2, MixPage::removeItem, known);
    EXPECT_EQ (in().insertButtons[2].getButtonText(), "+ INSERT 3");
    EXPECT_EQ (statuses.strings.getLast(), "INSERT 3 cleared");
    EXPECT_EQ (openWindows(), 0);

    // An entry the rack cannot load leaves the slot as it was.
    juce::PluginDescription bogus;
    bogus.name = "Ghost";
    bogus.pluginFormatName = "LV2";
    bogus.fileOrIdentifier = "http://example.com/plugins/none";
    page->handleInsertChoice (1, MixPage::firstPluginItem, { bogus });
    EXPECT_TRUE (statuses.strings.getLast().startsWith ("Couldn't load: ")) << statuses.strings.getLast();
    EXPECT_EQ (in().insertButtons[1].getButtonText(), "+ INSERT 2");

    // A picture with one slot loaded.
    page->handleInsertChoice (0, MixPage::firstPluginItem + routeIndex, known);
    page->closeInsertWindow (0);
    bk::test::writePng (*page, "mix-page-insert.png");
}

// Scan reports reach the page through a safe pointer: a page closed while the
// scan runs hears nothing, and the scan still finishes.
TEST_F (InsertSlotsTest, AClosedPageGetsNoScanReports)
{
    page->handleInsertChoice (0, MixPage::scanItem, {});
    ASSERT_TRUE (live (proc).inserts.isScanning());
    page->setLookAndFeel (nullptr);
    page.reset();
    const int before = statuses.size();
    ASSERT_TRUE (bk::test::pumpUntil ([&] { return ! live (proc).inserts.isScanning(); }, 120000));
    bk::test::drainMessages();
    EXPECT_EQ (statuses.size(), before);
}
} // namespace
