#include "pages/SamplePanel.h"

#include "pages/SampleCommands.h"
#include "base/Paths.h"
#include "processor/BrakkonAudioProcessor.h"

// The sample editor's destructive edits, undo, effect rack, hand-offs and
// capture. The work itself is in bk::samplecmd; the handlers here pass it
// the waveform's selection and show what came back. Work that runs on one of
// the processor's jobs comes back through the page's lifeline: a page closed
// meanwhile lets the result go.

namespace cmd = bk::samplecmd;

// Shows what a command did: the status line, the waveform, the controls and
// the pad grid, as the outcome asks.
struct SamplePanel::Commands
{
    static void show (SamplePanel& page, const cmd::Outcome& out)
    {
        if (out.resetView)
            page.waveform.resetView();
        // A new sound drops the markers past its end: SLICES follows. The
        // refresh also tells the page's tick that it shows this sound.
        if (out.refreshPage || out.soundChanged)
            page.refresh();
        if (out.padsChanged && page.onPadsChanged)
            page.onPadsChanged();
        if (out.status.isNotEmpty())
            page.post (out.status);
    }

    static void say (SamplePanel& page, const juce::String& text)
    {
        if (text.isNotEmpty())
            page.post (text);
    }

    static void edit (SamplePanel& page, cmd::Edit e)
    {
        if (page.mayRun (cmd::actionOf (e)))
            show (page, cmd::runEdit (page.processor, e, page.waveform.selectionStart(), page.waveform.selectionEnd()));
    }

    // A Customs hand-off: refused at once, or landed when its job is done.
    static void handOff (SamplePanel& page, cmd::Action action,
                         juce::String (*launch) (BrakkonAudioProcessor&, const bk::MessageThreadLifeline&, cmd::CustomsDone),
                         cmd::Outcome (*land) (BrakkonAudioProcessor&, const cmd::CustomsWrite&))
    {
        if (! page.mayRun (action))
            return;
        auto* self = &page;
        say (page, launch (page.processor, page.lifeline, [self, land] (std::shared_ptr<cmd::CustomsWrite> w)
        {
            show (*self, land (self->processor, *w));
        }));
    }
};

void SamplePanel::applyEdit (const char* label, std::function<juce::AudioBuffer<float> (juce::AudioBuffer<float>)> fn)
{
    // An edit needs the sound alone, as REVERSE does.
    if (! fn || ! mayRun (cmd::Action::reverse))
        return;
    Commands::show (*this, cmd::applyEdit (processor, label, [&fn] (const juce::AudioBuffer<float>& x) { return fn (x); }));
}

void SamplePanel::undoClicked()
{
    if (showsTheSound())
        Commands::show (*this, cmd::undo (processor));
}

void SamplePanel::redoClicked()
{
    if (showsTheSound())
        Commands::show (*this, cmd::redo (processor));
}
void SamplePanel::trimClicked() { Commands::edit (*this, cmd::Edit::trim); }
void SamplePanel::cutClicked() { Commands::edit (*this, cmd::Edit::cut); }
void SamplePanel::fadeInClicked() { Commands::edit (*this, cmd::Edit::fadeIn); }
void SamplePanel::fadeOutClicked() { Commands::edit (*this, cmd::Edit::fadeOut); }
void SamplePanel::normClicked() { Commands::edit (*this, cmd::Edit::normalize); }
void SamplePanel::reverseClicked() { Commands::edit (*this, cmd::Edit::reverse); }
void SamplePanel::silenceClicked() { Commands::edit (*this, cmd::Edit::silence); }
void SamplePanel::doStretch()
{
    if (mayRun (cmd::Action::stretch))
        Commands::show (*this, cmd::stretch (processor));
}

void SamplePanel::printFxClicked()
{
    if (! mayRun (cmd::Action::printFx))
        return;
    Commands::say (*this, cmd::launchPrintFx (processor, lifeline, [this] (std::shared_ptr<cmd::PrintResult> result)
    {
        Commands::show (*this, cmd::landPrintFx (processor, *result));
    }));
}

void SamplePanel::saveToPadClicked()
{
    Commands::handOff (*this, cmd::Action::saveToPad, &cmd::launchSaveToPad, &cmd::landSaveToPad);
}

void SamplePanel::doChopsToBank()
{
    Commands::handOff (*this, cmd::Action::chopsToBank, &cmd::launchChopsToBank, &cmd::landChopsToBank);
}

void SamplePanel::toSynthClicked()
{
    Commands::handOff (*this, cmd::Action::toSynth, &cmd::launchToSynth, &cmd::landToSynth);
}

void SamplePanel::doExport()
{
    if (! mayRun (cmd::Action::exportWav))
        return;
    const auto start = exportStartFile();
    chooser = std::make_unique<juce::FileChooser> ("Export WAV", start, "*.wav", true);
    juce::Component::SafePointer<SamplePanel> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe] (const juce::FileChooser& fc)
    {
        if (auto* self = safe.getComponent())
            self->exportChosen (fc.getResult());
    });
}

juce::File SamplePanel::exportStartFile() const
{
    // The music folder, or the home folder when there is none: a chooser
    // started in a missing folder offers a place nothing can be saved in.
    const auto sound = processor.readEditorSound();
    const bool firstMinute = sound && sound->firstMinuteOnly;
    return bk::existingUserFolder (juce::File::userMusicDirectory)
        .getChildFile (
            juce::File::createLegalFileName (processor.readSampleEditor().name + (firstMinute ? firstMinuteSuffix : ""))
            + ".wav");
}

void SamplePanel::exportChosen (const juce::File& chosen)
{
    const auto target = cmd::exportTarget (chosen);
    if (target.file == juce::File())
        return; // dismissed

    // The replace question answers later, when the page may have gone.
    juce::Component::SafePointer<SamplePanel> safe (this);
    const auto write = [safe] (const juce::File& file)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        cmd::launchExport (self->processor, file, self->lifeline, [self] (juce::String status)
        {
            Commands::say (*self, status);
        });
    };

    if (! target.needsConfirm)
    {
        write (target.file);
        return;
    }

    // The dialog asked about the name typed, not about the one the forced
    // extension leads to: that file is replaced only when confirmed too.
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle ("Export WAV")
                       .withMessage (target.file.getFileName() + " already exists. Replace it?")
                       .withButton ("Replace")
                       .withButton ("Cancel")
                       .withAssociatedComponent (this);
    const auto file = target.file;
    juce::AlertWindow::showAsync (options, [write, file] (int button)
    {
        if (button == 1)
            write (file);
    });
}

void SamplePanel::captureClicked()
{
    if (captureButton.getToggleState())
    {
        // Refused at its start when nothing would reach it: the button goes
        // back off.
        bool started = false;
        const auto said = cmd::startCapture (processor, &started);
        if (! started)
        {
            captureButton.setToggleState (false, juce::dontSendNotification);
            Commands::say (*this, said);
            return;
        }
        captureActive = true;
        if (captureButton.getButtonText() != "STOP REC")
            captureButton.setButtonText ("STOP REC");
        Commands::say (*this, said);
        return;
    }

    captureActive = false; // stopped by hand: the timer must not land it again
    if (captureButton.getButtonText() != "CAPTURE")
        captureButton.setButtonText ("CAPTURE");
    Commands::show (*this, cmd::stopCapture (processor));
}
