#pragma once

#include "processor/BrakkonAudioProcessor.h"

#include <functional>

// The mix pages' one way into the processor's mix records: the MIXER tab and
// the mix page read and write channels, sections and the master gain only
// through these functions, so how an edit reaches the audio thread is decided
// in one place.
//
// Every write is a staged edit of the processor: the audio thread takes the
// edited record whole at the start of a block, so a block never sees a
// route or any other field half written. Reads return the newest values,
// staged edits included.
namespace bk::mixedits
{
bk::MixerChannel readMixer (const BrakkonAudioProcessor& processor, int channel);
bk::MixSection readSection (const BrakkonAudioProcessor& processor, int section);
// The master level, read without copying the rest of the idea.
float readMaster (const BrakkonAudioProcessor& processor);

// Each edit applies `change` to the record of an index in range and does
// nothing otherwise.
void editMixer (BrakkonAudioProcessor& processor, int channel, const std::function<void (bk::MixerChannel&)>& change);
void editSection (BrakkonAudioProcessor& processor, int section, const std::function<void (bk::MixSection&)>& change);
// The idea's own mix fields (the master level).
void editIdea (BrakkonAudioProcessor& processor, const std::function<void (bk::IdeaState&)>& change);

// The meters: linear peaks of the most recent block, limited to 0..1.
float channelLevel (const BrakkonAudioProcessor& processor, int channel);
float sectionLevel (const BrakkonAudioProcessor& processor, int section);
float masterLevel (const BrakkonAudioProcessor& processor);
} // namespace bk::mixedits
