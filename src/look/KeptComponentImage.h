#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <vector>

namespace bk
{
// What a parent draws under a child that keeps its drawing (the window's
// background and glow under a page): the child is then drawn opaque, its
// drawing laid over this in one pass into one opaque picture that is copied
// to the screen, composed again only where the child or this changed.
class Backdrop
{
public:
    virtual ~Backdrop() = default;

    // Changes whenever a pixel of what lies under the children may have.
    virtual juce::uint64 backdropVersion() = 0;
    // Writes into out (opaque RGB at c's size) over area (c's coordinates)
    // c's drawing `kept` (premultiplied ARGB at c's size) over what lies
    // under c.
    virtual void composeUnder (const juce::Component& c, const juce::Image& kept, juce::Image& out, juce::Rectangle<int> area) = 0;
    // Draws what lies under c into g (c's coordinates), for a paint the
    // picture cannot serve (a scaled or translucent one).
    virtual void paintUnder (const juce::Component& c, juce::Graphics& g) = 0;
    // Draws c's drawing `kept` (premultiplied ARGB at c's size) over what
    // lies under c straight into g's target within g's clip (c's
    // coordinates), in one pass, with the pixels composeUnder would give;
    // false, drawing nothing, where g cannot take its rows directly (see
    // bk::directRows) or c does not lie over what this composes. Nothing is
    // kept: a paint that shows a pixel composes it.
    virtual bool composeInto (const juce::Component& c, const juce::Image& kept, juce::Graphics& g) = 0;

    // The composed picture, one for all the children shown in turn over
    // this: who composed it, for which version, and where it is valid.
    struct Picture
    {
        juce::Image image;
        const void* user = nullptr;
        juce::uint64 version = 0;
        juce::RectangleList<int> valid;
        // Rows of a fresh image written so far (made ahead like the kept
        // images' storage).
        int writtenRows = 0;
        // Pixels composed so far (into the picture or straight onto the
        // screen), for tests and measurements.
        juce::int64 composedPixels = 0;
    };
    Picture picture;
};

// A component's drawing kept in an image, laid over its backdrop in one pass,
// its storage readied ahead while hidden (see look/DRAWING.md). Message
// thread only.
class KeptComponentImage : public juce::CachedComponentImage
{
public:
    // With a backdrop, the owner is drawn as one opaque picture of itself
    // over it (the owner should then be opaque, so its parent leaves its
    // area to it); the backdrop must outlive this.
    explicit KeptComponentImage (juce::Component& c, Backdrop* under = nullptr) noexcept : owner (c), backdrop (under) {}
    ~KeptComponentImage() override;

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // While a kept image draws its owner anew, the areas it draws were
    // cleared to transparent black: the owner, drawing itself through g,
    // may copy a picture of its own (premultiplied ARGB) straight into them
    // as the first thing it draws there, since a blend over clear pixels
    // gives the picture itself. Null when g is not drawing c into its kept
    // image.
    struct Drawing
    {
        const juce::Graphics* g = nullptr;
        const juce::Component* owner = nullptr;
        juce::Image* image = nullptr;
        const juce::RectangleList<int>* areas = nullptr;
    };
    static const Drawing* drawingInto (const juce::Graphics& g, const juce::Component& c) noexcept;
    // Copies picture, placed at area.getPosition() of c, into the kept image
    // where the drawing d covers area.
    static void copyInto (const Drawing& d, const juce::Image& picture, juce::Rectangle<int> area);

    // Makes the storage for the owner's present size (unscaled) and writes
    // up to maxRows more of its rows; true once all are written. (The
    // picture composed over a backdrop is made only where the screen cannot
    // take the composition directly, when it is first needed.)
    bool prepare (int maxRows);

    // The bytes the owner's drawing at its present size needs: its storage.
    void storageSizes (std::vector<std::size_t>& sizes) const;

    // Where the owner's kept drawing is opaque, what lies under it (a
    // glow's step) never shows. updateOpacity looks again at the tiles
    // (opaqueTile px square) drawn anew since it last ran; false when
    // nothing is kept at the owner's size (scaled, or not drawn yet).
    // opaqueOver then tells whether every pixel of area (the owner's
    // coordinates) is kept, valid and opaque, by whole tiles.
    static constexpr int opaqueTile = 16;
    bool updateOpacity();
    bool opaqueOver (juce::Rectangle<int> area) const;

private:
    // Storage for a size: reused when it has it, else made anew without
    // writing it (prepare writes it).
    void storageFor (juce::Rectangle<int> bounds);

    // Composes the picture where it is stale within clip and copies it to g.
    void paintComposed (juce::Graphics& g, const juce::RectangleList<int>& redrawn, juce::Rectangle<int> clip);
    void leavePicture();

    juce::Component& owner;
    Backdrop* const backdrop;
    juce::Image image;
    juce::RectangleList<int> validArea;
    int writtenRows = 0;

    // Whether each tile of the kept image is opaque, and the areas drawn
    // anew since that was looked at.
    std::vector<bool> tileOpaque;
    int tileColumns = 0, tileRows = 0;
    juce::RectangleList<int> drawnSinceOpacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeptComponentImage)
};
} // namespace bk
