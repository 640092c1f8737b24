#pragma once

// Descriptions of the records' fields. A record lists its settings once, in
// document order, as a field list macro:
//
//     #define BK_SUB_PATCH_FIELDS(X)
//         X (juce::String, name, "name", "808 Silk", 0.0, 0.0, asStored, plain)
//         X (float, glide, "glide", 60.0f, 0.0, 500.0, times, knob (1.0, 80.0, "ms"))
//         ...
//
// (each line but the last ending in a backslash)//
// with, per field: its type (float, int, bool or juce::String), the member,
// the document attribute, the default, the lowest and highest value it is
// meant to hold (the one range of the setting: its control covers it and the
// engines limit to it), how a reader treats a stored value outside that range
// (`asStored` keeps it, `clamped` limits it, `ceiling` limits it only above,
// `times` limits a time only to 0..maxTimeMs), and what a control shows of it
// (`knob (step, skew midpoint, unit)`, or `plain`). Inside
// the record, BK_RECORD_FIELDS (Record, LIST) declares the members with their
// defaults and a static forEachField that hands each field's description to
// a visitor. Writing, reading, the finite-value guard and the tests' record
// comparisons all work from that one list, so a new setting is one new line.

#include "model/Documents.h"
#include "base/Numbers.h"

#include <limits>
#include <type_traits>
#include <vector>

namespace bk::fields
{
// A range without bounds, for settings no reader or control limits.
inline constexpr double inf = std::numeric_limits<double>::infinity();

enum class Read
{
    asStored, // a stored value outside the range is kept as it is
    clamped,  // a stored value outside the range is limited to it
    ceiling,  // a stored value above the range is limited to its top; a lower one is kept
    times     // a stored time is kept anywhere in 0..maxTimeMs and limited to it beyond
};

// The longest time in milliseconds a record keeps; a longer stored time is
// read as this.
inline constexpr double maxTimeMs = 60000.0;

// What a control shows of a setting: the step of its values, the value at
// the middle of a knob's travel (0: no skew) and the unit.
struct Ui
{
    double step = 0.0;
    double mid = 0.0;
    const char* unit = "";
};

constexpr Ui knob (double step, double mid = 0.0, const char* unit = "") { return { step, mid, unit }; }
inline constexpr Ui plain {};

// The range within which a reader (and the staged edits' guard) keeps a
// stored value of a field with this range and rule.
struct Bounds
{
    double lowest, highest;
};

constexpr Bounds keptBounds (double lowest, double highest, Read read) noexcept
{
    switch (read)
    {
        case Read::clamped: return { lowest, highest };
        case Read::ceiling: return { -inf, highest };
        case Read::times: return { 0.0, maxTimeMs };
        case Read::asStored: break;
    }
    return { -inf, inf };
}

template <typename Pointer>
struct MemberOf;

template <typename R, typename T>
struct MemberOf<T R::*>
{
    using Record = R;
    using Type = T;
};

template <typename Record, typename T>
struct Field
{
    // Text defaults are kept as plain characters, so that walking a
    // description never allocates.
    using Default = std::conditional_t<std::is_same_v<T, juce::String>, const char*, T>;

    const char* member;    // the member's name
    const char* attribute; // the document attribute
    T Record::*pointer;
    Default defaultValue;
    double lowest;
    double highest;
    Read read;
    Ui ui;

    // A value limited to the setting's range.
    template <typename V>
    constexpr V limit (V v) const noexcept
    {
        return v < (V) lowest ? (V) lowest : ((V) highest < v ? (V) highest : v);
    }
};

// The description of one field, found by its member pointer at compile
// time: fields::of<&PadSettings::filterHz>().limit (hz). Engines use it so
// that they limit a setting to the very range its control offers.
template <auto member>
constexpr auto of() noexcept
{
    using Pointer = decltype (member);
    using Record = typename MemberOf<Pointer>::Record;
    using T = typename MemberOf<Pointer>::Type;
    Field<Record, T> found {};
    Record::forEachField ([&found] (const auto& f) constexpr
    {
        if constexpr (std::is_same_v<std::decay_t<decltype (f.pointer)>, Pointer>)
            if (f.pointer == member)
                found = f;
    });
    return found;
}

// The same found at run time (for tables of member pointers).
template <typename Record, typename T>
Field<Record, T> find (T Record::*member) noexcept
{
    Field<Record, T> found {};
    Record::forEachField ([&found, member] (const auto& f)
    {
        if constexpr (std::is_same_v<std::decay_t<decltype (f.pointer)>, T Record::*>)
            if (f.pointer == member)
                found = f;
    });
    jassert (found.pointer == member);
    return found;
}

// A value limited to a field's range, the range worked out when compiling.
template <auto member, typename V>
constexpr V limit (V v) noexcept
{
    constexpr auto f = of<member>();
    return f.limit (v);
}

// The attributes of a record's fields as identifiers, made once.
template <typename Record>
const std::vector<juce::Identifier>& attributeIds()
{
    static const auto ids = []
    {
        std::vector<juce::Identifier> v;
        Record::forEachField ([&v] (const auto& f) { v.emplace_back (f.attribute); });
        return v;
    }();
    return ids;
}

inline void set (juce::ValueTree& t, const juce::Identifier& id, float v) { tree::setFloat (t, id, v); }
inline void set (juce::ValueTree& t, const juce::Identifier& id, int v) { tree::setInt (t, id, v); }
inline void set (juce::ValueTree& t, const juce::Identifier& id, bool v) { tree::setBool (t, id, v); }
inline void set (juce::ValueTree& t, const juce::Identifier& id, const juce::String& v) { tree::setString (t, id, v); }

inline float get (const juce::ValueTree& t, const juce::Identifier& id, float def) { return tree::getFloat (t, id, def); }
inline int get (const juce::ValueTree& t, const juce::Identifier& id, int def) { return tree::getInt (t, id, def); }
inline bool get (const juce::ValueTree& t, const juce::Identifier& id, bool def) { return tree::getBool (t, id, def); }
inline juce::String get (const juce::ValueTree& t, const juce::Identifier& id, const char* def)
{
    return tree::getString (t, id, juce::String (def));
}

// Writes every described field of the record as an attribute, in order.
template <typename Record>
void write (juce::ValueTree& t, const Record& r)
{
    const auto& ids = attributeIds<Record>();
    size_t k = 0;
    Record::forEachField ([&] (const auto& f) { set (t, ids[k++], r.*(f.pointer)); });
}

// Every float field read as clamped is limited to its range. Never
// allocates or locks: safe on the audio thread.
template <typename Record>
void limitToRanges (Record& r) noexcept
{
    Record::forEachField ([&] (const auto& f)
    {
        auto& value = r.*(f.pointer);
        if constexpr (std::is_same_v<std::decay_t<decltype (value)>, float>)
        {
            const auto kept = keptBounds (f.lowest, f.highest, f.read);
            value = (float) juce::jlimit (kept.lowest, kept.highest, (double) value);
        }
    });
}

// Reads every described field; a missing attribute gives the field's
// default, and clamped fields are limited to their range.
template <typename Record>
void read (const juce::ValueTree& t, Record& r)
{
    const auto& ids = attributeIds<Record>();
    size_t k = 0;
    Record::forEachField ([&] (const auto& f)
    {
        auto& value = r.*(f.pointer);
        value = get (t, ids[k++], f.defaultValue);
        if constexpr (std::is_same_v<std::decay_t<decltype (value)>, int>)
            if (f.read == Read::clamped)
                value = juce::jlimit ((int) f.lowest, (int) f.highest, value);
    });
    // A float that is not a finite number has already read as its default.
    limitToRanges (r);
}

// Every float field that is not a finite number takes its default. Never
// allocates or locks: safe on the audio thread.
template <typename Record>
void makeFinite (Record& r) noexcept
{
    Record::forEachField ([&] (const auto& f)
    {
        auto& value = r.*(f.pointer);
        if constexpr (std::is_same_v<std::decay_t<decltype (value)>, float>)
            value = finiteOr (value, f.defaultValue);
    });
}
} // namespace bk::fields

#define BK_FIELD_MEMBER(type, member, attribute, def, lowest, highest, read, ui) type member = def;
#define BK_FIELD_VISIT(type, member, attribute, def, lowest, highest, read, ui) \
    visit (::bk::fields::Field<Self, type> { #member, attribute, &Self::member, def, lowest, highest, \
                                             ::bk::fields::Read::read, ::bk::fields::ui });

// Declares the fields of a list as members with their defaults, and the
// record's forEachField.
#define BK_RECORD_FIELDS(Record, LIST) \
    LIST (BK_FIELD_MEMBER) \
    template <typename Visitor> \
    static constexpr void forEachField (Visitor&& visit) \
    { \
        using Self = Record; \
        LIST (BK_FIELD_VISIT) \
    }
