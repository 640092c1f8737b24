#pragma once

#include <juce_graphics/juce_graphics.h>

namespace bk
{
// The palette every part of the user interface paints with.
namespace colours
{
inline const juce::Colour bgTop { 0xff0c1230 };
inline const juce::Colour bgBottom { 0xff070a18 };
inline const juce::Colour panel { 0xff121936 };
inline const juce::Colour card { 0xff171f42 };
inline const juce::Colour cardHi { 0xff20294d };
inline const juce::Colour panelEdge { 0x66766ec8 };
inline const juce::Colour accent { 0xff9a7bff };
inline const juce::Colour accentDim { 0xff7657e8 };
inline const juce::Colour goldHi { 0xffffd96a };
inline const juce::Colour goldLo { 0xffa87916 };
inline const juce::Colour gold { 0xfff2c94c };
inline const juce::Colour chromeHi { 0xffaeb5cc };
inline const juce::Colour chromeLo { 0xff3a4165 };
inline const juce::Colour padFaceHi { 0xff4d5571 };
inline const juce::Colour padFaceLo { 0xff121426 };
inline const juce::Colour amber { 0xffffb84d };
inline const juce::Colour text { 0xfff4f5fa };
inline const juce::Colour textDim { 0xffaeb5cc };
// Muted labels are small (9 to 10 px): this grey-blue is light enough to
// read at 4.5:1 or more on every fill it sits on, the selected list row's
// the lightest of them.
inline const juce::Colour muted { 0xff989eb3 };
inline const juce::Colour green { 0xff43d98c };
inline const juce::Colour red { 0xfff05a68 };
inline const juce::Colour inset { 0xff0a0f24 };
} // namespace colours

// Accent colours of the instrument pages, in the mix page's card order:
// pads, synth, 808, sample editor, master.
inline const juce::Colour kSectionColours[5] { juce::Colour (0xfff2c94c), juce::Colour (0xff3fd6e0),
                                               juce::Colour (0xffff7a4d), juce::Colour (0xffff4fd8),
                                               juce::Colour (0xff43d98c) };
inline const juce::Colour kSynthColour { 0xff3fd6e0 };
inline const juce::Colour kSubColour { 0xffff7a4d };
inline const juce::Colour kSampleColour { 0xffff4fd8 };
} // namespace bk
