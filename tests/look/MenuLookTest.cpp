// Every popup menu the window opens (pad, SAVE/LOAD, CRATE, BANK, gear, the
// mix page's insert slots, the sample editor's LOAD) is drawn in the
// instrument's look: the panel fill and a goldLo highlight, not the toolkit's
// grey.
//
// A menu normally opens as a window of its own; under a display without a
// window manager that ends the program. Here the looks put the menu inside
// the editor instead (the look decides a menu's parent), so it can be painted
// and probed. A menu opened without the control's look would take the
// default look, which is the toolkit's own and also opens inside the editor.
#include "editor/EditorTestSupport.h"

#include "look/BKLookAndFeel.h"
#include "look/Colours.h"

#include <map>

namespace
{
using bk::test::EditorFixture;
using bk::test::pumpUntil;

// The instrument's look, with its menus opened inside a given component.
struct HostedLook : bk::BKLookAndFeel
{
    juce::Component* host = nullptr;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override { return host; }
};

// The toolkit's default look, likewise.
struct HostedDefaultLook : juce::LookAndFeel_V4
{
    juce::Component* host = nullptr;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override { return host; }
};

// The colour most pixels of an area have, and how many have it.
std::pair<juce::Colour, int> commonestColour (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    std::pair<juce::uint32, int> best { 0, 0 };
    for (const auto& c : counts)
        if (c.second > best.second)
            best = c;
    return { juce::Colour (best.first), best.second };
}

int pixelsNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}

class MenuLookTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        openEditor();
        waitForPadLoad();
        look.host = editor;
        fallback.host = editor;
        juce::LookAndFeel::setDefaultLookAndFeel (&fallback);
        editor->setLookAndFeel (&look);
    }

    void TearDown() override
    {
        dismissMenus();
        closeEditor();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        proc.backgroundJobs().waitForAll();
    }

    void dismissMenus()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 5000));
        bk::test::drainMessages();
    }

    // The menu open now: the top modal component.
    static juce::Component* openMenu()
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        return modal->getNumModalComponents() > 0 ? modal->getModalComponent (0) : nullptr;
    }

    HostedLook look;
    HostedDefaultLook fallback;
};

TEST_F (MenuLookTest, EveryMenuIsDrawnInTheInstrumentsLook)
{
    namespace c = bk::colours;
    struct Case
    {
        const char* name;
        int page;
        std::function<void (BrakkonAudioProcessorEditor&)> open;
    };
    const Case cases[] {
        { "pad", 0, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).padMenu (0); } },
        { "idea", 0, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).showIdeaMenu(); } },
        { "crate", 0, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).showCrateMenu(); } },
        { "bank", 0, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).showBankMenu(); } },
        { "gear", 0, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).showGearMenu(); } },
        { "insert", 3, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).mixPage().insertMenu (0); } },
        { "sample load", 4, [] (BrakkonAudioProcessorEditor& e) { bk::test::internals (e).samplePanel().doLoadMenu(); } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        ui().setPage (k.page);
        bk::test::drainMessages();
        k.open (*editor);
        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr);
        ASSERT_EQ (menu->getParentComponent(), editor);
        ASSERT_GT (menu->getHeight(), 20);

        const auto plain = menu->createComponentSnapshot (menu->getLocalBounds());
        const auto [fill, count] = commonestColour (plain, plain.getBounds());
        EXPECT_EQ (fill.getARGB(), c::panel.getARGB()) << "fill " << fill.toDisplayString (false);
        EXPECT_GT (count, plain.getWidth() * plain.getHeight() / 3);
        EXPECT_EQ (pixelsNear (plain, c::goldLo, 2), 0);

        // The first item highlighted, as the arrow keys do: a row of goldLo
        // (a rough row height across the menu).
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        const auto highlighted = menu->createComponentSnapshot (menu->getLocalBounds());
        EXPECT_GT (pixelsNear (highlighted, c::goldLo, 2), highlighted.getWidth() * 10) << "no goldLo highlight";

        if (juce::String (k.name) == "gear")
        {
            EXPECT_TRUE (bk::test::writeSnapshot (*editor, "menu-gear.png"));
        }
        dismissMenus();
    }
}
} // namespace
