#include "editor/StatusConditions.h"

namespace bk
{
StatusConditions::StatusConditions (Line l) : line (std::move (l)) {}

void StatusConditions::add (std::function<juce::String()> holds)
{
    conditions.push_back ({ std::move (holds), {}, false, 0 });
}

void StatusConditions::show (Condition& c)
{
    line.stand (c.text);
    c.shownAt = line.serial();
}

StatusConditions::Condition* StatusConditions::firstOwed (const Condition* besides)
{
    for (auto& c : conditions)
        if (&c != besides && c.owed && c.text.isNotEmpty())
            return &c;
    return nullptr;
}

StatusConditions::Condition* StatusConditions::firstHolding()
{
    for (auto& c : conditions)
        if (c.text.isNotEmpty())
            return &c;
    return nullptr;
}

int StatusConditions::shownIndex() const
{
    const auto serial = line.serial();
    for (size_t i = 0; i < conditions.size(); ++i)
        if (conditions[i].text.isNotEmpty() && conditions[i].shownAt == serial)
            return (int) i;
    return -1;
}

juce::String StatusConditions::shownLine() const
{
    const int shown = shownIndex();
    return shown < 0 ? juce::String() : conditions[(size_t) shown].text;
}

void StatusConditions::tick (juce::uint32 nowMs)
{
    // The condition whose line the status line shows, as it was shown.
    const int shownAt = shownIndex();
    Condition* shown = shownAt < 0 ? nullptr : &conditions[(size_t) shownAt];

    juce::String takenBack;
    for (auto& c : conditions)
    {
        auto text = c.holds();
        if (text.isEmpty())
        {
            if (&c == shown)
            {
                takenBack = c.text;
                shown = nullptr;
            }
            c.text.clear();
            c.owed = false;
            c.shownAt = 0;
            continue;
        }
        if (c.text.isEmpty())
            c.owed = true; // starts to hold
        const bool changed = c.text.isNotEmpty() && text != c.text;
        c.text = std::move (text);
        if (changed && &c == shown)
        {
            // What it tells changed (another window opened): told anew.
            c.owed = true;
            show (c);
        }
    }

    if (takenBack.isNotEmpty())
    {
        if (auto* next = nextToTell())
            show (*next);
        else
            line.rest();
        line.takenBack (takenBack);
        return;
    }

    // A message that says what a condition says is that condition's line.
    if (shown == nullptr)
        for (auto& c : conditions)
            if (c.text.isNotEmpty() && c.text == line.text())
            {
                show (c);
                shown = &c;
                break;
            }

    if (! line.read (nowMs))
        return;
    if (shown != nullptr)
    {
        // Read: told. Another one owed takes its place.
        shown->owed = false;
        if (auto* next = firstOwed (shown))
            show (*next);
        return;
    }
    // A passing line has been read: the first owed, else the first that
    // holds, comes back.
    if (auto* next = nextToTell())
        show (*next);
}

StatusConditions::Condition* StatusConditions::nextToTell()
{
    if (auto* owed = firstOwed (nullptr))
        return owed;
    return firstHolding();
}
} // namespace bk
