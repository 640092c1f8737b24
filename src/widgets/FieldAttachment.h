#pragma once

#include "widgets/Knobs.h"
#include "model/RecordFields.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace bk
{
// A slider over a field's range, with the field's step and skew midpoint.
template <typename Record, typename T>
void setSliderRange (juce::Slider& s, const fields::Field<Record, T>& f)
{
    s.setRange (f.lowest, f.highest, f.ui.step);
    if (f.ui.mid > 0.0)
        s.setSkewFactorFromMidPoint (f.ui.mid);
}

// A slider's value as a field of type T holds it (whole numbers rounded).
template <typename T>
T sliderValue (const juce::Slider& s)
{
    if constexpr (std::is_same_v<T, int>)
        return juce::roundToInt (s.getValue());
    else
        return (T) s.getValue();
}

// Shows a text in a one-line box without notifying. A box not being typed
// in shows the text's start: a name too long for it reads from its first
// word, with its end cut off, rather than as its last words.
inline void showText (juce::TextEditor& t, const juce::String& text)
{
    t.setText (text, false);
    if (! t.hasKeyboardFocus (false) && t.getCaretPosition() != 0)
        t.setCaretPosition (0);
}

// The whole record, the path of a field that lies in the record itself.
struct WholeRecord
{
    template <typename R>
    R& operator() (R& record) const noexcept
    {
        return record;
    }
};

// Binds a page's controls to the fields of one record.
//
// Each control is attached with the member it shows: a knob takes its
// range, step and skew from the field's description, a box its items' ids
// (the field's lowest value is id 1, the next id 2, ...), a toggle its
// state. Moving a control writes that one field through the page's staged
// edit; refresh reads one copy of the record and shows every field without
// notifications, so showing a record never writes it. A field inside a part
// of the record (an oscillator, an LFO) is reached through a path, a
// function from the record to that part that works on a const record too:
//
//     fields.knob (decayKnob, &bk::PadSettings::decay);
//     fields.knob (det, &bk::SynthOsc::det, [i] (auto& p) -> auto& { return p.osc[(size_t) i]; });
//
// Everything runs on the message thread. The controls must outlive the
// attachments' use of them (a page owns both, controls declared first).
template <typename Record>
class FieldAttachments
{
public:
    using Change = std::function<void (Record&)>;
    using Read = std::function<Record()>;
    using Edit = std::function<void (const Change&)>;
    // Called after a control has written its field.
    using After = std::function<void()>;

    FieldAttachments (Read readRecord, Edit editRecord)
        : read (std::move (readRecord)), edit (std::move (editRecord))
    {
    }

    // A rotary knob of the pages over the field's range.
    template <typename Part, typename T, typename Path = WholeRecord>
    juce::Slider& knob (juce::Slider& s, T Part::*member, Path path = {}, After after = {})
    {
        const auto f = fields::find (member);
        setUpKnob (s, f.lowest, f.highest, f.ui.step, f.ui.mid);
        return slider (s, member, path, std::move (after));
    }

    // A slider of its own style (a fader) over the field's range.
    template <typename Part, typename T, typename Path = WholeRecord>
    juce::Slider& slider (juce::Slider& s, T Part::*member, Path path = {}, After after = {})
    {
        setSliderRange (s, fields::find (member));
        s.onValueChange = [this, &s, member, path, after = std::move (after)]
        {
            const T v = sliderValue<T> (s);
            edit ([&] (Record& r) { path (r).*member = v; });
            if (after)
                after();
        };
        shows.push_back ([&s, member, path] (const Record& r) { s.setValue ((double) (path (r).*member), juce::dontSendNotification); });
        return s;
    }

    // A box whose item ids count from 1 at the field's lowest value. A value
    // without an item selects nothing and stays as it is.
    template <typename Part, typename Path = WholeRecord>
    juce::ComboBox& box (juce::ComboBox& b, int Part::*member, Path path = {}, After after = {})
    {
        const int first = (int) fields::find (member).lowest;
        b.onChange = [this, &b, member, first, path, after = std::move (after)]
        {
            const int id = b.getSelectedId();
            if (id <= 0)
                return;
            edit ([&] (Record& r) { path (r).*member = id - 1 + first; });
            if (after)
                after();
        };
        shows.push_back ([&b, member, first, path] (const Record& r) { b.setSelectedId (path (r).*member - first + 1, juce::dontSendNotification); });
        return b;
    }

    // A button that toggles when clicked.
    template <typename Part, typename Path = WholeRecord>
    juce::Button& toggle (juce::Button& b, bool Part::*member, Path path = {}, After after = {})
    {
        b.setClickingTogglesState (true);
        b.onClick = [this, &b, member, path, after = std::move (after)]
        {
            const bool on = b.getToggleState();
            edit ([&] (Record& r) { path (r).*member = on; });
            if (after)
                after();
        };
        shows.push_back ([&b, member, path] (const Record& r) { b.setToggleState (path (r).*member, juce::dontSendNotification); });
        return b;
    }

    // A one-line text field (a name).
    juce::TextEditor& text (juce::TextEditor& t, juce::String Record::*member, After after = {})
    {
        t.onTextChange = [this, &t, member, after = std::move (after)]
        {
            const auto s = t.getText();
            edit ([&] (Record& r) { r.*member = s; });
            if (after)
                after();
        };
        // Typed in and left, the box shows the name's start again.
        t.onFocusLost = [&t] { showText (t, t.getText()); };
        shows.push_back ([&t, member] (const Record& r) { showText (t, r.*member); });
        return t;
    }

    // Shows the record copy in something that is not one field's control;
    // runs on every refresh, in the order attached.
    void alsoShow (std::function<void (const Record&)> show) { shows.push_back (std::move (show)); }

    // Reads one copy of the record and shows it in every attached control,
    // without notifications.
    void refresh() const { show (read()); }

    // Shows a copy the page has read itself.
    void show (const Record& r) const
    {
        for (const auto& s : shows)
            s (r);
    }

    Record current() const { return read(); }

private:
    Read read;
    Edit edit;
    std::vector<std::function<void (const Record&)>> shows;

    JUCE_DECLARE_NON_COPYABLE (FieldAttachments)
};

// Binds one slider to one field of a record too large to copy for each
// refresh (the idea, with its sixteen banks, for the master level). The
// slider takes its range, step and skew from the field's description; moving
// it writes that field through the page's staged edit; refresh reads only
// the field, through a reading function that copies nothing else, and shows
// it without notifications, so showing a record never writes it:
//
//     FieldAttachment<bk::IdeaState, float> level { fader, &bk::IdeaState::master,
//         [this] { return processor.readIdeaField (&bk::IdeaState::master); },
//         [this] (const auto& change) { processor.editIdea (change); } };
//
// Message thread. The slider must outlive the attachment's use of it.
template <typename Record, typename T>
class FieldAttachment
{
public:
    using Change = std::function<void (Record&)>;
    using Read = std::function<T()>;
    using Edit = std::function<void (const Change&)>;

    FieldAttachment (juce::Slider& s, T Record::*fieldMember, Read readField, Edit editRecord)
        : control (s), member (fieldMember), read (std::move (readField)), edit (std::move (editRecord))
    {
        setSliderRange (control, fields::find (member));
        control.onValueChange = [this]
        {
            const T v = sliderValue<T> (control);
            edit ([this, v] (Record& r) { r.*member = v; });
        };
    }

    ~FieldAttachment() { control.onValueChange = nullptr; }

    // Reads the field and shows it without notifications.
    void refresh() const { control.setValue ((double) read(), juce::dontSendNotification); }

    juce::Slider& slider() const noexcept { return control; }

private:
    juce::Slider& control;
    T Record::*member;
    Read read;
    Edit edit;

    JUCE_DECLARE_NON_COPYABLE (FieldAttachment)
};
} // namespace bk
