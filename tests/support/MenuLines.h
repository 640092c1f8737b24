#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace bk::test
{
// One line of a popup menu as a test reads it: separators have id -1.
// `sub` points into the menu that was read, so it is valid only while that
// menu lives: keep the menu in a variable before following a submenu.
struct MenuLine
{
    int id;
    juce::String text;
    bool enabled, ticked, separator;
    const juce::PopupMenu* sub;
};

// The lines of `menu`, with those of its submenus in place when
// `recursive`.
inline std::vector<MenuLine> linesOf (const juce::PopupMenu& menu, bool recursive = false)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu, recursive); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back ({ item.isSeparator ? -1 : item.itemID, item.text, item.isEnabled, item.isTicked,
                           item.isSeparator, item.subMenu.get() });
    }
    return lines;
}
} // namespace bk::test
