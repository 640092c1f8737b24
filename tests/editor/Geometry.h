#pragma once

// Relations every page's layout keeps, whatever the window size: no control
// overlaps another or a painted caption, no painted caption overlaps another,
// every control and caption lies inside its page, and every text fits its
// box in the font it is drawn with.

#include "look/BKLookAndFeel.h"
#include "look/Look.h"
#include "look/PaintedText.h"
#include "widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <vector>

namespace bk::test
{
struct Caption
{
    juce::Rectangle<int> box; // in the page's coordinates
    juce::String text;
    float fontHeight;
    bool bold;
    const juce::Component* owner = nullptr; // the control it names, which it may touch
    juce::Justification justification { juce::Justification::centred };

    float textWidth() const { return bk::bkFont (fontHeight, bold).getStringWidthFloat (text); }

    // Where the text's line is drawn: its width and font height placed in
    // the box as justified (cut to the box), the space it inks.
    juce::Rectangle<int> drawnArea() const
    {
        const juce::Rectangle<float> line (0.0f, 0.0f, juce::jmin (textWidth(), (float) box.getWidth()),
                                           juce::jmin (fontHeight, (float) box.getHeight()));
        return justification.appliedToRectangle (line, box.toFloat()).getSmallestIntegerContainer();
    }
};

// The texts a page paints, as the captions checked here.
inline std::vector<Caption> captionsOf (const std::vector<bk::PaintedText>& texts)
{
    std::vector<Caption> list;
    for (const auto& t : texts)
        list.push_back ({ t.box, t.text, t.fontHeight, t.bold, t.names, t.justification });
    return list;
}

inline void append (std::vector<Caption>& to, const std::vector<Caption>& more)
{
    to.insert (to.end(), more.begin(), more.end());
}

// A control's name in failure messages.
inline juce::String describe (const juce::Component& c)
{
    juce::String what = typeid (c).name();
    if (auto* b = dynamic_cast<const juce::Button*> (&c))
        what << " \"" << b->getButtonText() << "\"";
    else if (auto* box = dynamic_cast<const juce::ComboBox*> (&c))
        what << " \"" << box->getText() << "\"";
    else if (auto* label = dynamic_cast<const juce::Label*> (&c))
        what << " \"" << label->getText() << "\"";
    else if (c.getName().isNotEmpty())
        what << " " << c.getName();
    return what << " at " << c.getBounds().toString();
}

// The controls of a page: the visible standard widgets (buttons, sliders,
// boxes, text fields, labels, lists) and the visible components without
// children; containers are walked into, not counted. A tooltip window is
// no control.
inline void collectControls (juce::Component& c, std::vector<juce::Component*>& out, bool isRoot = true)
{
    if (! isRoot && ! c.isVisible())
        return;
    if (dynamic_cast<juce::TooltipWindow*> (&c) != nullptr)
        return;
    const bool widget = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr
                        || dynamic_cast<juce::ComboBox*> (&c) != nullptr || dynamic_cast<juce::TextEditor*> (&c) != nullptr
                        || dynamic_cast<juce::Label*> (&c) != nullptr || dynamic_cast<juce::ListBox*> (&c) != nullptr;
    if (! isRoot && (widget || c.getNumChildComponents() == 0))
    {
        if (c.getWidth() > 0 && c.getHeight() > 0)
            out.push_back (&c);
        return;
    }
    for (auto* child : c.getChildren())
        collectControls (*child, out, false);
}

// The width a control needs for its text in the font it draws with; 0 when
// it shows no text of its own.
inline int textWidthNeeded (juce::Component& c)
{
    if (auto* icon = dynamic_cast<bk::IconButton*> (&c))
    {
        const auto text = icon->getButtonText();
        if (text.isEmpty())
            return 0;
        const auto layout = bk::IconButton::layoutFor (icon->getWidth(), icon->getHeight(), icon->icon != bk::Icon::none, true);
        const int spare = icon->getWidth() - juce::roundToInt (layout.textArea.getWidth());
        return (int) std::ceil (bk::bkFont (layout.fontHeight, true).getStringWidthFloat (text)) + spare;
    }
    if (dynamic_cast<juce::ToggleButton*> (&c) != nullptr)
        return 0; // drawn with its tick; its text may run out of sight by design
    return bk::widthForWholeText (c);
}

inline juce::Rectangle<int> boundsIn (const juce::Component& page, const juce::Component& c)
{
    return page.getLocalArea (c.getParentComponent(), c.getBounds());
}

// Checks the page's relations; `where` names the page and size in failures.
inline void expectPageRelations (juce::Component& page, const std::vector<Caption>& captions, const juce::String& where)
{
    SCOPED_TRACE (where.toStdString());
    std::vector<juce::Component*> controls;
    collectControls (page, controls);
    ASSERT_FALSE (controls.empty());
    const auto area = page.getLocalBounds();

    for (size_t i = 0; i < controls.size(); ++i)
    {
        auto& c = *controls[i];
        const auto r = boundsIn (page, c);
        EXPECT_TRUE (area.contains (r)) << describe (c) << " lies outside " << area.toString();
        const int needed = textWidthNeeded (c);
        EXPECT_LE (needed, c.getWidth()) << describe (c) << " cuts its text";
        for (size_t j = i + 1; j < controls.size(); ++j)
        {
            const auto other = boundsIn (page, *controls[j]);
            EXPECT_FALSE (r.intersects (other)) << describe (c) << " overlaps " << describe (*controls[j]);
        }
        for (const auto& cap : captions)
        {
            if (cap.owner != &c)
            {
                EXPECT_FALSE (r.intersects (cap.drawnArea())) << describe (c) << " overlaps the caption \"" << cap.text << "\" at "
                                                              << cap.drawnArea().toString();
            }
        }
    }
    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& cap = captions[i];
        for (size_t j = i + 1; j < captions.size(); ++j)
            EXPECT_FALSE (cap.drawnArea().intersects (captions[j].drawnArea()))
                << "caption \"" << cap.text << "\" at " << cap.drawnArea().toString() << " overlaps the caption \""
                << captions[j].text << "\" at " << captions[j].drawnArea().toString();
        EXPECT_TRUE (area.contains (cap.drawnArea())) << "caption \"" << cap.text << "\" lies outside";
        const auto width = cap.textWidth();
        EXPECT_LE (width, (float) cap.box.getWidth() + 0.5f) << "caption \"" << cap.text << "\" does not fit " << cap.box.toString()
                                                             << " (needs " << width << " px)";
        EXPECT_LE (cap.fontHeight, (float) cap.box.getHeight() + 0.5f) << "caption \"" << cap.text << "\" is taller than "
                                                                        << cap.box.toString();
    }
}
} // namespace bk::test
