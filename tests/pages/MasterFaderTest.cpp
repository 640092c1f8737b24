#include "widgets/FieldAttachment.h"
#include "pages/MixEdits.h"
#include "pages/MixPage.h"
#include "pages/MixerPanel.h"

#include "pages/PageInternals.h"
#include "pages/PagesTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorInternals.h"

using bk::test::live;

namespace
{
// A slider listener that counts the changes it is told of.
struct ChangeCount : juce::Slider::Listener
{
    int changes = 0;
    void sliderValueChanged (juce::Slider*) override { ++changes; }
};

// The two pages that show the master level, each behind the same few calls.
struct MasterPage
{
    const char* name;
    std::function<std::unique_ptr<juce::Component> (BrakkonAudioProcessor&)> make;
    std::function<juce::Slider&(juce::Component&)> fader;
    std::function<void (juce::Component&)> refresh;
};

const MasterPage masterPages[] {
    { "mix page", [] (BrakkonAudioProcessor& p) { return std::unique_ptr<juce::Component> (new MixPage (p)); },
      [] (juce::Component& c) -> juce::Slider& { return bk::test::internals (static_cast<MixPage&> (c)).masterFader; },
      [] (juce::Component& c) { static_cast<MixPage&> (c).refresh(); } },
    { "mixer tab", [] (BrakkonAudioProcessor& p) { return std::unique_ptr<juce::Component> (new MixerPanel (p)); },
      [] (juce::Component& c) -> juce::Slider& { return bk::test::internals (static_cast<MixerPanel&> (c)).masterFader; },
      [] (juce::Component& c) { static_cast<MixerPanel&> (c).refresh(); } },
};

class MasterFaderTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    BrakkonAudioProcessor proc;
};

TEST_F (MasterFaderTest, TheFaderCoversTheRangeOfTheFieldsDescription)
{
    constexpr auto master = bk::fields::of<&bk::IdeaState::master>();
    for (const auto& page : masterPages)
    {
        auto component = page.make (proc);
        auto& fader = page.fader (*component);
        EXPECT_DOUBLE_EQ (fader.getMinimum(), master.lowest) << page.name;
        EXPECT_DOUBLE_EQ (fader.getMaximum(), master.highest) << page.name;
        EXPECT_DOUBLE_EQ (fader.getInterval(), master.ui.step) << page.name;
        EXPECT_DOUBLE_EQ (fader.proportionOfLengthToValue (0.5), (master.lowest + master.highest) / 2.0) << page.name << ": no skew";
    }
}

// Moving the fader is a staged edit of the idea: the reading functions and
// the page see it at once, the played record at the start of the next block,
// and nothing else of the idea moves.
TEST_F (MasterFaderTest, MovingTheFaderStagesAnEditOfTheMasterLevel)
{
    proc.prepareToPlay (44100.0, 256);
    bk::test::internals (proc).countAsStoppedAfter (std::chrono::minutes (10)); // however slow this machine is
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer none;
    proc.processBlock (buffer, none);

    float level = -3.0f;
    for (const auto& page : masterPages)
    {
        auto component = page.make (proc);
        const auto before = proc.readIdea();
        const auto version = proc.editVersion();
        level -= 4.5f;
        page.fader (*component).setValue (level, juce::sendNotificationSync);

        EXPECT_EQ (proc.editVersion(), version + 1) << page.name << ": one edit";
        EXPECT_FLOAT_EQ (proc.readIdeaField (&bk::IdeaState::master), level) << page.name;
        EXPECT_TRUE (bk::test::internals (proc).editsPending()) << page.name;
        EXPECT_FLOAT_EQ (live (proc).idea.master, before.master) << page.name << ": the played record waits for a block";
        auto after = proc.readIdea();
        after.master = before.master;
        EXPECT_TRUE (after.toTree().isEquivalentTo (before.toTree())) << page.name << ": only the master level moved";

        proc.processBlock (buffer, none);
        EXPECT_FLOAT_EQ (live (proc).idea.master, level) << page.name;
    }
    proc.releaseResources();
}

// A level changed elsewhere (a host restoring, the other page) shows on
// refresh without the fader telling anyone, so showing never writes; a
// level beyond the fader's travel shows at its end and stays as stored.
TEST_F (MasterFaderTest, ARefreshShowsTheRecordWithoutWritingIt)
{
    struct Level
    {
        float stored, shown;
    };
    const Level levels[] { { -12.5f, -12.5f }, { 30.0f, 12.0f }, { 0.0f, 0.0f } };
    for (const auto& page : masterPages)
    {
        auto component = page.make (proc);
        auto& fader = page.fader (*component);
        ChangeCount heard;
        fader.addListener (&heard);
        for (const auto& l : levels)
        {
            proc.editIdea ([&] (bk::IdeaState& i) { i.master = l.stored; });
            const auto version = proc.editVersion();
            page.refresh (*component);
            EXPECT_DOUBLE_EQ (fader.getValue(), l.shown) << page.name << " " << l.stored;
            EXPECT_EQ (proc.editVersion(), version) << page.name << ": a refresh wrote the record";
            EXPECT_FLOAT_EQ (proc.readIdeaField (&bk::IdeaState::master), l.stored) << page.name;
        }
        EXPECT_EQ (heard.changes, 0) << page.name;
        fader.removeListener (&heard);
    }
}

// The fader reads its one field: a refresh copies none of the idea's banks
// (whose names alone allocate when the whole record is copied).
TEST_F (MasterFaderTest, ReadingTheLevelCopiesNothingOfTheIdea)
{
    for (auto& bank : live (proc).idea.crate.banks)
        bank.name = "A bank name long enough to live on the heap";
    proc.editIdea ([] (bk::IdeaState& i) { i.master = -2.0f; });

    float level = 0.0f;
    std::size_t allocations = 0;
    {
        bk::test::AllocationScope scope;
        level = bk::mixedits::readMaster (proc);
        allocations = scope.allocations() + scope.mallocs();
    }
    EXPECT_FLOAT_EQ (level, -2.0f);
    EXPECT_EQ (allocations, 0u);

    {
        // What the whole record's copy costs, so the check above can fail.
        bk::test::AllocationScope scope;
        const auto copy = proc.readIdea();
        allocations = scope.allocations() + scope.mallocs();
    }
    EXPECT_GE (allocations, (std::size_t) bk::Crate::numBanks);
}

// The attachment itself, on a record of the test's own: range and skew from
// the description, writes through the edit function, shows through the
// reading function.
TEST (FieldAttachment, BindsASliderToOneFieldOfARecord)
{
    juce::ScopedJuceInitialiser_GUI gui;
    bk::MixerChannel record;
    int edits = 0, reads = 0;
    juce::Slider slider;
    bk::FieldAttachment<bk::MixerChannel, float> bound (
        slider, &bk::MixerChannel::eqMidHz, [&] { ++reads; return record.eqMidHz; },
        [&] (const auto& change) { ++edits; change (record); });

    constexpr auto f = bk::fields::of<&bk::MixerChannel::eqMidHz>();
    EXPECT_DOUBLE_EQ (slider.getMinimum(), f.lowest);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), f.highest);
    EXPECT_DOUBLE_EQ (slider.getInterval(), f.ui.step);
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), f.ui.mid, f.ui.step);

    slider.setValue (2500.0, juce::sendNotificationSync);
    EXPECT_EQ (edits, 1);
    EXPECT_FLOAT_EQ (record.eqMidHz, 2500.0f);

    record.eqMidHz = 640.0f;
    bound.refresh();
    EXPECT_EQ (reads, 1);
    EXPECT_DOUBLE_EQ (slider.getValue(), 640.0);
    EXPECT_EQ (edits, 1) << "showing the record wrote it";
}
} // namespace
