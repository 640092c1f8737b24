/*
 * Turns the settings into `PROPERTIES` XML and writes them through `DocumentWriter`.
 * `SettingsSaves` runs background writes one at a time on a strand and numbers each one. An
 * outcome reaches the message thread, and `told`, only if no later write has begun since.
 * `saveNow` cancels and waits for any write under way, then writes synchronously. `writing`,
 * `writesBegun` and `lastOutcome` live on the message thread.
 */
#include "standalone/SettingsSaves.h"

#include "model/Documents.h"

namespace bk
{
juce::String standaloneSettingsText (const juce::StringPairArray& all)
{
    juce::XmlElement doc ("PROPERTIES");
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", all.getAllKeys()[i]);
        // A value that parses as XML goes in as a child element; any other value is kept in the
        // `val` attribute.
        if (auto element = juce::parseXML (all.getAllValues()[i]))
            e->addChildElement (element.release());
        else
            e->setAttribute ("val", all.getAllValues()[i]);
    }
    return doc.toString();
}

SettingsWritten writeStandaloneSettings (const juce::StringPairArray& all, const juce::File& file)
{
    const auto text = standaloneSettingsText (all);
    DocumentWriter out (file);
    // Commits only after a complete write. The error is reported either way.
    if (out.write (text))
        out.commit();
    return { out.errorNumber(), out.whyFailed() };
}

SettingsSaves::SettingsSaves (juce::File f, juce::PropertiesFile& s, std::function<void (const SettingsWritten&)> t)
    : file (std::move (f)), settings (s), told (std::move (t))
{
}

SettingsSaves::~SettingsSaves()
{
    // Cut first, so a write that ends during the wait cannot post its outcome into a destroyed
    // object.
    lifeline.cut();
    strand.cancelAndWait();
}

bool SettingsSaves::allWritten() const
{
    // A failed last write keeps this false even when nothing changed, so autosave retries.
    return ! settings.needsToBeSaved() && ! writing && lastOutcome.ok();
}

void SettingsSaves::saveInBackground()
{
    if (writing || allWritten())
        return;
    // The values are shared, not copied: a copy of a text is a count.
    const auto all = settings.getAllProperties();
    // Cleared before the write, so changes made while it runs mark the settings again and go with
    // the next write.
    settings.setNeedsToBeSaved (false);
    writing = true;
    // Example: write 1 is under way when `saveNow` raises the count to 2, so write 1's outcome is
    // dropped.
    const int number = ++writesBegun;
    strand.post (
        [this, all, to = file, number, road = lifeline.road()] (const bk::CancelFlag&)
        {
            const auto outcome = writeStandaloneSettings (all, to);
            // Runs only while the saves live.
            road.post ([this, number, outcome] { backgroundWritten (number, outcome); });
        });
}

SettingsWritten SettingsSaves::saveNow()
{
    // A write under way ends first; its outcome no longer counts (this
    // write has all it had).
    strand.cancelAndWait();
    // Changes handed to a cancelled write are no longer marked, and `lastOutcome` may still be ok,
    // so they must be forced into this write.
    const bool handedOff = writing;
    writing = false;
    // Any outcome already posted by a background write now counts for nothing.
    ++writesBegun;
    if (! handedOff && allWritten())
        return {};
    const auto all = settings.getAllProperties();
    settings.setNeedsToBeSaved (false);
    lastOutcome = writeStandaloneSettings (all, file);
    return lastOutcome;
}

void SettingsSaves::backgroundWritten (int number, const SettingsWritten& outcome)
{
    if (number != writesBegun)
        return;
    writing = false;
    lastOutcome = outcome;
    if (told)
        told (outcome);
}
} // namespace bk
