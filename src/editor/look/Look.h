#pragma once

// The look's drawing helpers in one include: the colours, the font and its
// warm-up, the glass sheen, the rounded shadow, the kept drawings behind both,
// and the maker's mark with the mascot.
#include "editor/look/Colours.h"
#include "editor/look/FontChoice.h"
#include "editor/look/GlassSheen.h"
#include "editor/look/KeptDrawings.h"
#include "editor/look/MarkAndMascot.h"
#include "editor/look/RoundedShadow.h"
