#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <vector>

class MixPage;
namespace bk::test
{
struct MixPageInternals;
}

// The mix page's cards kept as pictures while their glows move. A card whose
// glow moves keeps its drawing apart from the glow: the page with the glow
// off (`base`) and what a fully opaque glow adds per unit of its coverage
// (`slope`, in 1/128ths of a channel value), so the page under any glow is
// base + opacity * coverage * slope, composed in one pass into `composed`
// instead of drawing every layer again. Kept over `area`, the card's halo
// without the columns a neighbour's glow reaches; the readings are drawn
// over it. The columns between two cards that both glows reach keep their
// layers apart (see KeptGap). Message thread only; the page draws the layers.
class MixKeptCards
{
public:
    static constexpr int numCards = 5; // the four sections and the master

    explicit MixKeptCards (MixPage& page);

    // Draws the kept cards the clip reaches and takes their areas out of the
    // clip and out of `rest`.
    void paint (juce::Graphics& g, juce::RectangleList<int>& rest);

    // Marks whether card k's glow moved at the last tick: a card whose glow
    // moves keeps its drawing at the next paint.
    void setGlowMoving (int card, bool moving) { glowMoving[(size_t) card] = moving; }

    // Lets every kept drawing go (a hidden page).
    void release();

private:
    friend struct bk::test::MixPageInternals;

    struct KeptCard
    {
        juce::Rectangle<int> area;
        juce::Image base, composed;
        std::vector<juce::int16> slope;
        int composedAlpha = -1, composedRadius = -1;
    };
    // The columns between cards k and k + 1 that both glows reach: the
    // panel, card k's body, and card k + 1's body with all over it, each
    // kept as an image, with the two glows blitted between them.
    struct KeptGap
    {
        juce::Rectangle<int> area;
        juce::Image under, between, over;
    };

    const std::vector<juce::uint8>& coverageFor (int radius);
    bool keepCard (int card);
    void composeCard (int card, int alpha, int radius);
    bool keepGap (int gap);

    MixPage& page;
    std::array<KeptCard, numCards> kept;
    std::array<KeptGap, numCards - 1> gaps;
    // Cards whose glow the tick saw move: they keep their drawing at the
    // next paint.
    std::array<bool, numCards> glowMoving {};
    // The glow's coverage around a card for each blur radius, over the card's
    // bounds expanded by glowReach + 1.
    std::map<int, std::vector<juce::uint8>> glowCoverage;
    juce::Point<int> keptSize;
    std::vector<juce::int16> rowShare;

    JUCE_DECLARE_NON_COPYABLE (MixKeptCards)
};
