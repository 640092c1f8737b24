#pragma once

// The look's drawing helpers in one include: the colours, the font and its
// warm-up, the glass sheen, the rounded shadow, the kept drawings behind both,
// and the maker's mark with the mascot.
#include "look/Colours.h"
#include "look/FontChoice.h"
#include "look/GlassSheen.h"
#include "look/KeptDrawings.h"
#include "look/MarkAndMascot.h"
#include "look/RoundedShadow.h"
