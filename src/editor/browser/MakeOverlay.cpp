#include "editor/browser/BrowserPanel.h"

#include "look/Colours.h"
#include "look/Look.h"
#include "library/ForgeFiles.h"
#include "library/Library.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"


BrowserPanel::MakeOverlay::MakeOverlay (BrowserPanel& owner, std::vector<bk::MakeCandidate> list, juce::String request)
    : panel (owner), candidates (std::move (list)), query (std::move (request))
{
    title.setText ("MAKE IT - \"" + query + "\"", juce::dontSendNotification);
    title.setFont (bk::bkFont (15.0f, true));
    title.setColour (juce::Label::textColourId, bk::colours::gold);
    addAndMakeVisible (title);

    for (int i = 0; i < (int) candidates.size(); ++i)
    {
        auto* row = rows.add (new Row());
        row->label.setText (candidates[(size_t) i].label, juce::dontSendNotification);
        row->label.setFont (bk::bkFont (12.0f, false));
        row->playButton.onClick = [this, i] { playCandidate (i); };
        row->useButton.onClick = [this, i] { useCandidate (i); };
        addAndMakeVisible (row->label);
        addAndMakeVisible (row->playButton);
        addAndMakeVisible (row->useButton);
    }

    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (cancelButton);
}

BrowserPanel::MakeOverlay::~MakeOverlay()
{
    if (! filesHandedOn)
        dropRenderedFiles();
}

void BrowserPanel::MakeOverlay::dropRenderedFiles()
{
    for (const auto& c : candidates)
        if (! c.fromCrate)
            c.file.deleteFile();
}

juce::Rectangle<float> BrowserPanel::MakeOverlay::cardArea() const
{
    // The card ends above the panel's status line, which stays readable over
    // the dimming: it tells what the card holds.
    const int w = getWidth(), h = getHeight();
    const int bottom = juce::jmin (h - 24, panel.statusLabel.getY() - statusGap);
    return { 10.0f, 24.0f, (float) juce::jmax (0, w - 20), (float) juce::jmax (0, bottom - 24) };
}

void BrowserPanel::MakeOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xD1));
    const auto card = cardArea();
    g.setColour (bk::colours::panel);
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (bk::colours::gold);
    g.drawRoundedRectangle (card, 8.0f, 1.2f);
}

void BrowserPanel::MakeOverlay::resized()
{
    // Inside the card, 8 px in from its sides and 10 from its top and bottom.
    const auto card = cardArea();
    juce::Rectangle<int> area (18, 34, juce::jmax (0, getWidth() - 36), juce::jmax (0, (int) card.getBottom() - 10 - 34));
    const auto cut = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    title.setBounds (cut (26));
    cut (6);
    for (auto* row : rows)
    {
        auto slice = cut (54);
        auto buttons = slice.removeFromBottom (juce::jmin (24, slice.getHeight()));
        row->label.setBounds (slice);
        row->playButton.setBounds (buttons.removeFromLeft (juce::jmin (70, buttons.getWidth())));
        buttons.removeFromLeft (juce::jmin (6, buttons.getWidth()));
        row->useButton.setBounds (buttons.removeFromLeft (juce::jmin (70, buttons.getWidth())));
        cut (4);
    }
    auto last = cut (26);
    cancelButton.setBounds (last.removeFromLeft (juce::jmin (90, last.getWidth())));
}

void BrowserPanel::MakeOverlay::playCandidate (int index)
{
    if (juce::isPositiveAndBelow (index, (int) candidates.size()))
        panel.audition (candidates[(size_t) index].file.getFullPathName());
}

void BrowserPanel::MakeOverlay::useCandidate (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) candidates.size()))
        return;

    auto& owner = panel;
    const auto chosen = candidates[(size_t) index];

    if (chosen.fromCrate)
    {
        const auto target = chosen.file;
        owner.overlay.reset(); // this card is gone from here on
        if (target.existsAsFile() && owner.onAssign)
            owner.onAssign (target.getFullPathName(), target.getFileNameWithoutExtension());
        owner.refreshShown();
        owner.setStatus ("From the crate -> pad");
        return;
    }

    // Copying, analysing and indexing run on the processor's jobs; the job
    // deletes the rendered files once the chosen one is copied.
    juce::Array<juce::File> rendered;
    for (const auto& c : candidates)
        if (! c.fromCrate)
            rendered.add (c.file);
    filesHandedOn = true;
    const auto request = query;
    owner.overlay.reset(); // this card is gone from here on

    owner.processor.backgroundJobs().launch ([road = owner.lifeline.road(), p = &owner, lib = &owner.processor.sampleLibrary(),
                                  file = chosen.file, request, rendered] {
        const auto kept = keep (file, request, bk::Library::customsFolder(), *lib);
        for (const auto& f : rendered)
            f.deleteFile();
        road.post (
            [p, kept]
            {
                // The list shows the kept sound with every other add to the
                // library (the window lists the library's changes).
                if (kept.existsAsFile() && p->onAssign)
                    p->onAssign (kept.getFullPathName(), kept.getFileNameWithoutExtension());
                p->setStatus (kept == juce::File() ? juce::String ("Save failed - couldn't copy into Customs")
                                                   : "Saved to Customs: " + kept.getFileName());
            });
    });
}

void BrowserPanel::MakeOverlay::cancel()
{
    auto& owner = panel;
    const bool toldOfCards = owner.statusLabel.getText() == onTableText ((int) candidates.size());
    owner.overlay.reset(); // this card is gone from here on
    // The line no longer speaks of candidates that are gone; a message
    // written since stays.
    if (toldOfCards)
        owner.showRestingLine();
}

juce::String BrowserPanel::MakeOverlay::onTableText (int n)
{
    return juce::String (n) + (n == 1 ? " candidate" : " candidates") + " on the table";
}

juce::String BrowserPanel::MakeOverlay::safeName (const juce::String& request)
{
    const auto name = request.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-")
                          .trimEnd()
                          .substring (0, 40);
    return name.isEmpty() ? juce::String ("made") : name;
}

juce::File BrowserPanel::MakeOverlay::keep (const juce::File& rendered, const juce::String& request,
                                            const juce::File& folder, bk::Library& library)
{
    if (! rendered.existsAsFile() || ! folder.createDirectory())
        return {};

    // Written beside the target under a hidden staging name first (a crash
    // leaves nothing a scan would pick up), moved in place once complete.
    juce::MemoryBlock data;
    if (! rendered.loadFileAsData (data) || data.isEmpty())
        return {};
    bk::forgefiles::StagedFile staged (folder, data);
    if (! staged.ok())
        return {};

    // The first free name: never one something has (a link included), even
    // one taken while this runs, so two kept sounds never share a name.
    const auto base = "BK_" + safeName (request).replace (" ", "_");
    const auto target = staged.publishNumbered (folder, [&base] (int n)
                                                { return base + (n > 1 ? "(" + juce::String (n) + ")" : juce::String()) + ".wav"; });
    if (target == juce::File())
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto info = bk::Library::analyzeFile (target, formats);
    info.custom = true;
    info.cat = "Customs";
    info.request = request;
    info.tags.add ("made");
    library.addCustom (info);
    return target;
}
