/*
 * Checks the field descriptions each settings record publishes, through forEachField and the
 * bk::fields lookups. Every arithmetic field's read rule must keep the control's whole range. A
 * field a control shows needs a real range, a default inside it and a skew midpoint inside it. A
 * description is found by member pointer both in constant expressions and at run time. The last
 * test stores values in a juce::ValueTree and reads them back through fromTree, so each field's
 * read rule can be seen at work.
 */
#include "model/Crate.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every setting a control shows: its range is a real range, its default
// lies in it, its skew midpoint lies inside it, and a reader keeps every
// value the control can produce.
template <typename Record>
void checkDescriptions (const char* record)
{
    // forEachField hands over each field description in turn; the lambda captures the record name
    // only to label failures.
    Record::forEachField ([record] (const auto& f)
    {
        using T = std::decay_t<decltype (f.defaultValue)>;
        // Only arithmetic fields have numeric bounds, so string and other fields are skipped at
        // compile time and the body is compiled only for types that have lowest and highest.
        if constexpr (std::is_arithmetic_v<T>)
        {
            const std::string where = std::string (record) + "." + f.member;
            // keptBounds gives the span of values that come through reading unchanged under the
            // field's rule. That span must cover at least lowest..highest. A reader that clamps to
            // a narrower range than the control offers fails here.
            const auto kept = bk::fields::keptBounds (f.lowest, f.highest, f.read);
            EXPECT_LE (kept.lowest, f.lowest) << where << ": a reader would change a value the control gives";
            EXPECT_GE (kept.highest, f.highest) << where << ": a reader would change a value the control gives";
            // A step of zero or less marks a field no control shows, so its range, default and
            // midpoint are not checked; its reader bounds above still are.
            if (f.ui.step <= 0.0)
                return;
            EXPECT_LT (f.lowest, f.highest) << where;
            EXPECT_GE ((double) f.defaultValue, f.lowest) << where;
            EXPECT_LE ((double) f.defaultValue, f.highest) << where;
            // A midpoint of zero means the control has no skew, so there is nothing to place
            // inside the range.
            if (f.ui.mid > 0.0)
            {
                EXPECT_GT (f.ui.mid, f.lowest) << where;
                EXPECT_LT (f.ui.mid, f.highest) << where;
            }
        }
    });
}
} // namespace

TEST (RecordFields, EveryControlledSettingHasAUsableDescription)
{
    // Each string only labels failures, as record.member.
    checkDescriptions<bk::PadSettings> ("pad");
    checkDescriptions<bk::PadLayer> ("layer");
    checkDescriptions<bk::MixerChannel> ("channel");
    checkDescriptions<bk::MixSection> ("section");
    checkDescriptions<bk::SynthPatchState> ("synth");
    checkDescriptions<bk::SynthOsc> ("osc");
    checkDescriptions<bk::SynthLfoState> ("lfo");
    checkDescriptions<bk::SubPatchState> ("sub");
    checkDescriptions<bk::SampleEditState> ("sampleEditor");
}

TEST (RecordFields, DescriptionsAreFoundByMemberAtCompileTimeAndAtRunTime)
{
    // of<> is constexpr, so its bounds and limit are checked by static_assert: 20 Hz is raised to
    // 40 and 30000 Hz is lowered to 18000.
    constexpr auto cutoff = bk::fields::of<&bk::PadSettings::filterHz>();
    static_assert (cutoff.lowest == 40.0 && cutoff.highest == 18000.0);
    static_assert (bk::fields::limit<&bk::PadSettings::filterHz> (20.0f) == 40.0f);
    static_assert (bk::fields::limit<&bk::PadSettings::filterHz> (30000.0f) == 18000.0f);

    // find gives the same description by member pointer at run time; attribute is the stored
    // property name, member the C++ member name.
    const auto decay = bk::fields::find (&bk::PadSettings::decay);
    EXPECT_STREQ (decay.attribute, "decay");
    EXPECT_EQ (decay.ui.mid, 400.0);
    EXPECT_STREQ (bk::fields::find (&bk::SynthOsc::det).member, "det");
    // Fields of the same name in different records are told apart.
    EXPECT_EQ (bk::fields::find (&bk::MixerChannel::gain).lowest, -60.0);
    EXPECT_EQ (bk::fields::find (&bk::SampleEditState::gain).lowest, -24.0);
}

TEST (RecordFields, ReadingKeepsStoredValuesByTheFieldsRule)
{
    struct Case
    {
        const char* what;
        double stored;
        float read;
    };
    // Times beyond a knob are kept up to a minute.
    for (const auto& c : { Case { "within the knob", 300.0, 300.0f }, Case { "beyond the knob", 4500.0, 4500.0f },
                           Case { "beyond a minute", 1.0e9, 60000.0f }, Case { "negative", -5.0, 0.0f } })
    {
        juce::ValueTree t ("PAD");
        t.setProperty ("decay", c.stored, nullptr);
        // Tracing decay: 300 and 4500 come back as stored, 1e9 is cut to 60000, and -5 is raised
        // to 0.
        EXPECT_EQ (bk::PadSettings::fromTree (t).decay, c.read) << c.what;
    }
    // Levels are limited only from above.
    for (const auto& c : { Case { "quiet", -40.0, -40.0f }, Case { "loud", 20.0, 12.0f } })
    {
        juce::ValueTree t ("PATCH");
        t.setProperty ("vol", c.stored, nullptr);
        // A vol of -40 is kept, while 20 is lowered to 12.
        EXPECT_EQ (bk::SynthPatchState::fromTree (t).vol, c.read) << c.what;
    }
}
