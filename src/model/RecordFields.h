#pragma once

// Descriptions of the records' fields. A record lists its settings once, in
// document order, as a field list macro:
//
//     #define BK_SUB_PATCH_FIELDS(X)
//         X (juce::String, name, "name", "808 Silk", 0.0, 0.0, asStored)
//         X (float, tune, "tune", 0.0f, -fields::inf, fields::inf, asStored)
//         ...
//
// (each line but the last ending in a backslash)//
// with, per field: its type (float, int, bool or juce::String), the member,
// the document attribute, the default, the lowest and highest value it is
// meant to hold, and how a reader treats a stored value outside that range
// (`asStored` keeps it, `clamped` limits it). Inside
// the record, BK_RECORD_FIELDS (Record, LIST) declares the members with their
// defaults and a static forEachField that hands each field's description to
// a visitor. Writing, reading, the finite-value guard and the tests' record
// comparisons all work from that one list, so a new setting is one new line.

#include "model/Documents.h"
#include "model/Numbers.h"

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
    clamped   // a stored value outside the range is limited to it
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
};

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
            if (f.read == Read::clamped)
                value = (float) juce::jlimit (f.lowest, f.highest, (double) value);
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

#define BK_FIELD_MEMBER(type, member, attribute, def, lowest, highest, read) type member = def;
#define BK_FIELD_VISIT(type, member, attribute, def, lowest, highest, read) \
    visit (::bk::fields::Field<Self, type> { #member, attribute, &Self::member, def, lowest, highest, \
                                             ::bk::fields::Read::read });

// Declares the fields of a list as members with their defaults, and the
// record's forEachField.
#define BK_RECORD_FIELDS(Record, LIST) \
    LIST (BK_FIELD_MEMBER) \
    template <typename Visitor> \
    static void forEachField (Visitor&& visit) \
    { \
        using Self = Record; \
        LIST (BK_FIELD_VISIT) \
    }
