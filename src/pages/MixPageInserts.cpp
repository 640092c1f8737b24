// The mix page's insert slots: button texts, the slot menu, the plug-in scan
// and the editor windows.

#include "base/Counted.h"
#include "look/BKLookAndFeel.h"
#include "pages/MixPage.h"
#include "processor/BrakkonAudioProcessor.h"

#include <utility>

void MixPage::refreshInsertButtons()
{
    auto& rack = processor.insertRack();
    for (int n = 0; n < numSlots; ++n)
    {
        const auto instance = rack.getInstance (n);
        const bool bypassed = rack.isBypassed (n);

        // A slot is loaded when it holds an instance; a plug-in that reports
        // no name in its description still shows as loaded.
        juce::String text;
        if (instance != nullptr)
        {
            text = instance->getPluginDescription().name;
            if (text.isEmpty())
                text = instance->getName();
            if (text.isEmpty())
                text = "INSERT " + juce::String (n + 1);
        }
        else
        {
            text = "+ INSERT " + juce::String (n + 1);
        }
        if (bypassed)
            text = "(BYP) " + text;

        auto& b = insertButtons[(size_t) n];
        b.setButtonText (text);
        b.setToggleState (instance != nullptr && ! bypassed, juce::dontSendNotification);
    }
}

juce::PopupMenu MixPage::buildInsertMenu (int slot, const juce::Array<juce::PluginDescription>& known) const
{
    auto& rack = processor.insertRack();
    juce::PopupMenu menu;
    if (rack.getInstance (slot) != nullptr)
    {
        menu.addItem (openItem, "Open Editor");
        menu.addItem (bypassItem, "Bypass", true, rack.isBypassed (slot));
        menu.addItem (removeItem, "Remove");
        menu.addSeparator();
    }

    if (rack.isScanning())
        menu.addItem (scanItem, "Scanning...", false);
    else
        menu.addItem (scanItem, "Scan for plugins (" + bk::InsertRack::hostedFormatNames() + ")...");

    if (! known.isEmpty())
    {
        menu.addSeparator();
        juce::KnownPluginList::addToMenu (menu, known, juce::KnownPluginList::sortByManufacturer);
    }
    return menu;
}

juce::Array<juce::PluginDescription> MixPage::knownInserts() const
{
    // Only what a load takes: plug-ins the list records as stereo in and out.
    auto known = processor.insertRack().knownPlugins.getTypes();
    known.removeIf ([] (const juce::PluginDescription& type) { return ! bk::InsertRack::isAudioInsert (type); });
    return known;
}

void MixPage::insertMenu (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;

    // The list is read on the background pool when the instrument is made;
    // a click before it is read opens the menu when it is.
    auto& rack = processor.insertRack();
    if (! rack.isKnownListRead())
    {
        const bool alreadyWaiting = menuAwaitingList >= 0;
        menuAwaitingList = slot;
        if (! alreadyWaiting)
        {
            juce::Component::SafePointer<MixPage> page (this);
            rack.whenKnownListRead ([page]
                                    {
                                        if (page != nullptr && page->menuAwaitingList >= 0)
                                            page->insertMenu (std::exchange (page->menuAwaitingList, -1));
                                    });
        }
        return;
    }

    const auto known = knownInserts();
    auto menu = buildInsertMenu (slot, known);
    juce::Component::SafePointer<MixPage> page (this);
    bk::showMenuInLook (std::move (menu), insertButtons[(size_t) slot],
                        [page, slot, known] (int id)
                        {
                            if (page != nullptr)
                                page->handleInsertChoice (slot, id, known);
                        });
}

void MixPage::handleInsertChoice (int slot, int id, const juce::Array<juce::PluginDescription>& known)
{
    if (! juce::isPositiveAndBelow (slot, numSlots) || id == 0)
        return;

    auto& rack = processor.insertRack();
    if (id == scanItem)
    {
        if (rack.isScanning())
        {
            status ("A scan is already running");
            return;
        }
        status ("Scanning your plugins - keep working, I'll holler when it's done");
        // The reports come back on the message thread; a page closed meanwhile
        // gets none of them.
        juce::Component::SafePointer<MixPage> page (this);
        rack.scanAllFormats (
            [page] (const juce::String& name, float)
            {
                if (page != nullptr)
                    page->status ("Scanning: " + name);
            },
            [page] (int count)
            {
                if (page == nullptr)
                    return;
                const auto unsaved = page->processor.insertRack().pluginListUnsaved;
                page->status (bk::counted (count, "plugin", "plugins") + " ready for the INSERT slots"
                              + (unsaved.isEmpty() ? juce::String() : " - the list is not saved: " + unsaved));
            });
        return;
    }

    if (id == openItem)
    {
        openInsertEditor (slot);
        return;
    }

    if (id == bypassItem)
    {
        if (rack.getInstance (slot) == nullptr)
            return;
        rack.setBypass (slot, ! rack.isBypassed (slot));
        refreshInsertButtons();
        return;
    }

    if (id == removeItem)
    {
        closeInsertWindow (slot);
        rack.clearSlot (slot);
        refreshInsertButtons();
        status ("INSERT " + juce::String (slot + 1) + " cleared");
        return;
    }

    const int index = id - firstPluginItem;
    if (! juce::isPositiveAndBelow (index, known.size()))
        return;

    const auto& chosen = known.getReference (index);
    closeInsertWindow (slot);
    juce::String error;
    if (rack.setSlot (slot, chosen, error))
    {
        refreshInsertButtons();
        // Said before the window opens, so a window that cannot show the
        // plug-in's own editor has the last word.
        status (chosen.name + " -> INSERT " + juce::String (slot + 1));
        openInsertEditor (slot, false);
    }
    else
    {
        status ("Couldn't load: " + error);
    }
}

void MixPage::openInsertEditor (int slot, bool sayOpened)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;
    auto instance = processor.insertRack().getInstance (slot);
    if (instance == nullptr)
        return;

    // A plug-in hands out one editor at a time: the old window gives it back
    // before the new one asks.
    closeInsertWindow (slot);

    // What the last window or a generic editor set and no block has taken in
    // yet: the new window starts from what the plug-in holds.
    processor.insertRack().applyPendingChanges (slot);

    auto window = std::make_unique<HostedPluginWindow> (std::move (instance));
    // Said either way, so a window that did not open before is not still
    // told of once one has.
    const auto problem = window->getProblem();
    juce::Component::SafePointer<MixPage> page (this);
    window->onClose = [page, slot]
    {
        if (page != nullptr)
            page->closeInsertWindow (slot);
    };
    insertWindows[(size_t) slot] = std::move (window);
    if (problem.isNotEmpty())
        status (problem);
    else if (sayOpened)
        status (openWindowsLine());
}

juce::String MixPage::openWindowsLine() const
{
    juce::StringArray names, slots;
    for (int n = 0; n < numSlots; ++n)
        if (const auto& w = insertWindows[(size_t) n]; w != nullptr)
        {
            names.add (w->getName());
            slots.add ("INSERT " + juce::String (n + 1));
        }
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names[0] + "'s window is open (" + slots[0] + ")";
    return juce::String (names.size()) + " insert windows are open (" + slots.joinIntoString (", ") + ")";
}

void MixPage::closeInsertWindow (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return;
    // Taken out of its place first, so nothing can reach a window being
    // destroyed.
    auto window = std::move (insertWindows[(size_t) slot]);
    window.reset();
}

void MixPage::closeWindowsOfReplacedSlots()
{
    // A slot replaced from another thread (a host restoring its state there)
    // cannot tell the page first; its window closes at the next tick, and
    // until then the window keeps the instance it shows alive.
    for (int n = 0; n < numSlots; ++n)
        if (const auto& w = insertWindows[(size_t) n]; w != nullptr && w->getInstance() != processor.insertRack().getInstance (n).get())
            closeInsertWindow (n);
}
