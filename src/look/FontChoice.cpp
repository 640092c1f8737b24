#include "look/FontChoice.h"

#include "look/Typefaces.h"
#include "base/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace bk
{
namespace
{
FontChoice chooseFont()
{
    FontChoice choice;
    choice.family = chooseFontFamily (juce::Font::findAllTypefaceNames(), sansSerifFamilies);
    // No font at all: nothing can be drawn, whatever is named.
    if (choice.family.isEmpty())
        choice.family = juce::Font::getDefaultSansSerifFontName();

    const auto styles = juce::Font::findAllTypefaceStyles (choice.family);
    auto pick = [&styles] (std::initializer_list<const char*> wanted) -> juce::String
    {
        for (const char* s : wanted)
            if (styles.contains (s))
                return s;
        return {};
    };

    choice.regularStyle = pick ({ "Regular", "Book", "Normal", "Roman", "Medium" });
    choice.boldStyle = pick ({ "Bold", "Demi Bold", "DemiBold", "SemiBold", "Semibold" });
    // A family of other styles alone is drawn in the one JUCE lists first
    // (its plainest).
    if (choice.regularStyle.isEmpty())
        choice.regularStyle = styles.isEmpty() ? juce::String ("Regular") : styles[0];
    if (choice.boldStyle.isEmpty())
        choice.boldStyle = "Bold";
    return choice;
}

// How much of a font's height (its ascent and descent) a capital letter of
// the face takes: 0 where the face has no outline for it.
float capitalShare (juce::Typeface& face)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions ("H", glyphs, offsets);
    juce::Path outline;
    if (glyphs.isEmpty() || ! face.getOutlineForGlyph (glyphs.getFirst(), outline) || outline.isEmpty())
        return 0.0f;
    return outline.getBounds().getHeight();
}
} // namespace

float heightScaleFor (float capitalShare)
{
    // Faces set their height apart: some count their accents and descenders
    // into it (the look's own face, DejaVu, Noto), some only their letters'
    // span (Nimbus Sans gives its capitals 72 % of it, where DejaVu gives 63 %
    // and Liberation 62 %), so at one height their letters are far larger,
    // and words the window's boxes hold in the others run past their ends.
    // A face of larger capitals is drawn at the height that gives them the
    // largest share the window is laid out for.
    constexpr float largestCapitalShare = 0.64f;
    return capitalShare > largestCapitalShare ? largestCapitalShare / capitalShare : 1.0f;
}

namespace
{
// The chosen family's plain and bold faces read from their files, each null
// where it is not found (JUCE's typeface of that name then serves). Read on
// the first call of bkFont, or by a FontWarmUp's job (its cost:
// look/DRAWING.md). Released with JUCE's other shared drawing objects when
// JUCE shuts down. One thread at a time: the message thread once the warm-up
// is over.
class InstalledFaces final : private juce::DeletedAtShutdown
{
public:
    InstalledFaces()
    {
        const auto& choice = bkFontChoice();
        const auto faces = openInstalledTypefaces (choice.family, { choice.regularStyle, choice.boldStyle });
        regular = faces[0];
        bold = faces[1];
        auto plain = regular != nullptr ? regular
                                        : juce::Font (choice.family, choice.regularStyle, 10.0f).getTypefacePtr();
        if (plain != nullptr)
            heightScale = heightScaleFor (capitalShare (*plain));
    }

    ~InstalledFaces() override { clearSingletonInstance(); }

    juce::Typeface::Ptr regular, bold;
    // What bkFont's heights are multiplied by (see heightScaleFor).
    float heightScale = 1.0f;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (InstalledFaces)
};
} // namespace

JUCE_IMPLEMENT_SINGLETON (InstalledFaces)

bool juceTakesForSans (const juce::String& family)
{
    for (const char* word : { "Sans", "Verdana", "Arial", "Ubuntu" })
        if (family.containsIgnoreCase (word))
            return true;
    return false;
}

juce::String chooseFontFamily (const juce::StringArray& installed, const std::function<juce::StringArray()>& sansOrder)
{
    for (const char* name : { "Avenir Next", "Nimbus Sans", "Noto Sans", "Liberation Sans", "DejaVu Sans" })
        if (installed.contains (name))
            return name;
    if (installed.isEmpty())
        return {};
    if (sansOrder != nullptr)
        for (const auto& family : sansOrder())
            if (installed.contains (family))
                return family;

    // Ranked by name: a face JUCE takes for a sans-serif one (its own test
    // of the name), then any face but a monospaced or symbol one, then the
    // first.
    const auto rank = [] (const juce::String& family)
    {
        const auto has = [&family] (std::initializer_list<const char*> words)
        {
            return std::any_of (words.begin(), words.end(),
                                [&family] (const char* w) { return family.containsIgnoreCase (w); });
        };
        const bool unlikeText = has ({ "Mono", "Symbol", "Emoji", "Math", "Dingbat", "Icon" });
        if (juceTakesForSans (family) && ! unlikeText)
            return 0;
        return unlikeText ? 2 : 1;
    };
    juce::String best;
    int bestRank = 3;
    for (const auto& family : installed)
        if (const int r = rank (family); r < bestRank)
        {
            best = family;
            bestRank = r;
        }
    return best;
}

const FontChoice& bkFontChoice()
{
    static const FontChoice choice = chooseFont();
    return choice;
}

float bkFontHeightScale()
{
    return InstalledFaces::getInstance()->heightScale;
}

bool bkFontFacesRead()
{
    const auto* faces = InstalledFaces::getInstance();
    return faces->regular != nullptr && faces->bold != nullptr;
}

bool bkFontFacesLookedFor()
{
    return InstalledFaces::getInstanceWithoutCreating() != nullptr;
}

juce::Font bkFont (float height, bool bold)
{
    const auto* faces = InstalledFaces::getInstance();
    height *= faces->heightScale;
    if (const auto& face = bold ? faces->bold : faces->regular; face != nullptr)
        return juce::Font (face).withHeight (height);
    const auto& choice = bkFontChoice();
    return juce::Font (choice.family, bold ? choice.boldStyle : choice.regularStyle, height);
}

namespace
{
// The one listing under way, shared by the instruments alive, and what the
// newest one did.
struct WarmUpState
{
    std::mutex lock;
    std::condition_variable finished;
    int holders = 0;
    bool running = false;
    FontWarmUpRecord record;
    // Numbers the record's moments in the order they happen.
    int steps = 0;
};

WarmUpState& warmUpState()
{
    static WarmUpState state;
    return state;
}

// Ends the listing when the job lets go of it: after it ran, or when the
// pool drops it unrun (it is shutting down), so no holder waits forever.
struct ListingEnd
{
    ~ListingEnd()
    {
        auto& s = warmUpState();
        const std::lock_guard<std::mutex> done (s.lock);
        s.running = false;
        s.finished.notify_all();
    }
};
} // namespace

FontWarmUp::FontWarmUp()
{
    auto& s = warmUpState();
    {
        const std::lock_guard<std::mutex> held (s.lock);
        // A listing still running (its last holder is waiting for it) serves.
        if (s.holders++ > 0 || s.running)
            return;
        s.running = true;
        s.record = {};
        s.record.queued = ++s.steps;
    }
    // Queued without the lock: a job the pool refuses ends the listing at
    // once (the window then reads the fonts itself).
    auto end = std::make_shared<ListingEnd>();
    WorkerPool::background().post ([end] (const CancelFlag&)
    {
        auto& state = warmUpState();
        {
            const std::lock_guard<std::mutex> started (state.lock);
            state.record.started = ++state.steps;
            state.record.ranAsPoolJob = CancelFlag::ofThisJob() != nullptr;
            state.record.ranOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        }
        // bkFont's faces: JUCE's list of installed fonts first, then the two files read.
        bkFontFacesRead();
        const std::lock_guard<std::mutex> done (state.lock);
        state.record.finished = ++state.steps;
    });
}

FontWarmUp::~FontWarmUp()
{
    auto& s = warmUpState();
    std::unique_lock<std::mutex> held (s.lock);
    if (--s.holders > 0)
        return;
    s.finished.wait (held, [&s] { return ! s.running; });
}

void awaitFontWarmUp()
{
    auto& s = warmUpState();
    std::unique_lock<std::mutex> held (s.lock);
    s.record.windowAsked = ++s.steps;
    s.finished.wait (held, [&s] { return ! s.running; });
    s.record.windowServed = ++s.steps;
}

FontWarmUpRecord fontWarmUpRecord()
{
    auto& s = warmUpState();
    const std::lock_guard<std::mutex> held (s.lock);
    return s.record;
}
} // namespace bk
