#include "look/Typefaces.h"

#if JUCE_LINUX || JUCE_BSD
 #include <fontconfig/fontconfig.h>
 #include <ft2build.h>
 #include FT_FREETYPE_H

 #include <algorithm>
 #include <memory>
 #include <utility>
 #include <vector>
#endif

namespace bk
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
struct LibraryCloser
{
    void operator() (FT_Library library) const noexcept { FT_Done_FreeType (library); }
};
struct FaceCloser
{
    void operator() (FT_Face face) const noexcept { FT_Done_Face (face); }
};
using LibraryHandle = std::shared_ptr<std::remove_pointer_t<FT_Library>>;
using FaceHandle = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

// A FreeType outline as a path, in units of the face's full height (ascender
// to descender), y growing downwards: the conversion JUCE's typeface makes, to
// the same floats.
bool outlineToPath (const FT_Outline& outline, float scale, juce::Path& path)
{
    const float scaleX = scale, scaleY = -scale;
    const auto* points = outline.points;
    const auto* tags = outline.tags;
    const auto x = [&] (int p) { return scaleX * (float) points[p].x; };
    const auto y = [&] (int p) { return scaleY * (float) points[p].y; };
    const auto tag = [&] (int p) { return FT_CURVE_TAG (tags[p]); };

    for (int c = 0; c < outline.n_contours; ++c)
    {
        const int first = c == 0 ? 0 : outline.contours[c - 1] + 1;
        const int last = outline.contours[c];

        for (int p = first; p <= last; ++p)
        {
            const float px = x (p), py = y (p);
            if (p == first)
            {
                if (tag (p) == FT_CURVE_TAG_CONIC)
                {
                    // A contour that starts off the curve starts where its last
                    // point is, or halfway to it when that is off the curve too.
                    float sx = x (last), sy = y (last);
                    if (tag (last) != FT_CURVE_TAG_ON)
                    {
                        sx = (px + sx) * 0.5f;
                        sy = (py + sy) * 0.5f;
                    }
                    path.startNewSubPath (sx, sy);
                }
                else
                {
                    path.startNewSubPath (px, py);
                }
            }

            if (tag (p) == FT_CURVE_TAG_ON)
            {
                if (p != first)
                    path.lineTo (px, py);
            }
            else if (tag (p) == FT_CURVE_TAG_CONIC)
            {
                const int next = p == last ? first : p + 1;
                float ex = x (next), ey = y (next);
                if (tag (next) == FT_CURVE_TAG_CONIC)
                {
                    ex = (px + ex) * 0.5f;
                    ey = (py + ey) * 0.5f;
                }
                else
                {
                    ++p;
                }
                path.quadraticTo (px, py, ex, ey);
            }
            else if (tag (p) == FT_CURVE_TAG_CUBIC)
            {
                const int next1 = p + 1;
                const int next2 = p == last - 1 ? first : p + 2;
                if (p >= last || tag (next1) != FT_CURVE_TAG_CUBIC || tag (next2) != FT_CURVE_TAG_ON)
                    return false;
                path.cubicTo (px, py, x (next1), y (next1), x (next2), y (next2));
                p += 2;
            }
        }
        path.closeSubPath();
    }
    return true;
}

class InstalledTypeface final : public juce::CustomTypeface
{
public:
    InstalledTypeface (LibraryHandle lib, FaceHandle f, const juce::String& familyName, const juce::String& styleName)
        : library (std::move (lib)), face (std::move (f)),
          fullHeight ((float) (face->ascender - face->descender)),
          kerned (FT_HAS_KERNING (face.get()))
    {
        setCharacteristics (familyName, styleName, (float) face->ascender / fullHeight, L' ');
    }

    float getStringWidth (const juce::String& text) override
    {
        loadEveryLetterOf (text);
        return CustomTypeface::getStringWidth (text);
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphNumbers, juce::Array<float>& xOffsets) override
    {
        loadEveryLetterOf (text);
        CustomTypeface::getGlyphPositions (text, glyphNumbers, xOffsets);
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override
    {
        if (wasTried (character))
            return false;
        markTried (character);

        FT_Face f = face.get();
        const FT_UInt index = FT_Get_Char_Index (f, (FT_ULong) character);
        if (FT_Load_Glyph (f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
            || f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;

        const float scale = 1.0f / fullHeight;
        juce::Path shape;
        if (! outlineToPath (f->glyph->outline, scale, shape))
            return false;
        addGlyph (character, shape, (float) f->glyph->metrics.horiAdvance * scale);

        if (kerned)
        {
            // Pairs with a letter on the right exist only for letters the face
            // maps (index 0 is its missing-glyph box): the same pairs JUCE's
            // typeface finds, looked up against the loaded letters only.
            if (index != 0)
                addKerningPair (character, character, kerningOf (index, index));
            for (const auto& [other, otherIndex] : loaded)
            {
                if (otherIndex != 0)
                    addKerningPair (character, other, kerningOf (index, otherIndex));
                if (index != 0)
                    addKerningPair (other, character, kerningOf (otherIndex, index));
            }
        }
        loaded.emplace_back (character, index);
        return true;
    }

private:
    LibraryHandle library;
    FaceHandle face;
    const float fullHeight;
    const bool kerned;
    std::vector<std::pair<juce::juce_wchar, FT_UInt>> loaded;
    std::vector<bool> triedBelow64k = std::vector<bool> (0x10000, false);
    std::vector<juce::juce_wchar> triedAbove;

    float kerningOf (FT_UInt left, FT_UInt right) const
    {
        FT_Vector amount {};
        if (FT_Get_Kerning (face.get(), left, right, FT_KERNING_UNSCALED, &amount) == 0 && amount.x != 0)
            return (float) amount.x / fullHeight;
        return 0.0f;
    }

    bool wasTried (juce::juce_wchar c) const
    {
        if ((juce::uint32) c < 0x10000)
            return triedBelow64k[(size_t) c];
        return std::find (triedAbove.begin(), triedAbove.end(), c) != triedAbove.end();
    }

    void markTried (juce::juce_wchar c)
    {
        if ((juce::uint32) c < 0x10000)
            triedBelow64k[(size_t) c] = true;
        else
            triedAbove.push_back (c);
    }

    // Every letter of a text is loaded before it is measured: a letter's
    // kerning with the one after it is known only once both are loaded.
    void loadEveryLetterOf (const juce::String& text)
    {
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto c = t.getAndAdvance();
            if (! wasTried (c))
                loadGlyphIfPossible (c);
        }
    }
};

struct ConfigCloser
{
    void operator() (FcConfig* config) const noexcept { FcConfigDestroy (config); }
};
using ConfigHandle = std::unique_ptr<FcConfig, ConfigCloser>;

// A fontconfig configuration of the folders JUCE scans for fonts, found as
// JUCE finds them (the folders of JUCE_FONT_PATH, else the <dir> entries of
// the first fonts.conf JUCE reads, else an old X11 folder), with that file's
// cache folders, so the folders' files are listed from fontconfig's caches
// (why: look/DRAWING.md); the whole configuration might name other folders.
// With the system's rules, also the rest of that file (what it includes: the
// aliases that rank faces for a generic name such as sans-serif, which might
// name folders of their own too).
ConfigHandle juceFontFolders (bool withSystemRules = false)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), ";,", "");
    folders.removeEmptyStrings (true);
    std::unique_ptr<juce::XmlElement> conf;
    juce::File confFile;
    for (const char* path : { "/etc/fonts/fonts.conf", "/usr/share/fonts/fonts.conf", "/usr/local/etc/fonts/fonts.conf",
                              "/usr/share/defaults/fonts/fonts.conf" })
        if ((conf = juce::parseXML (confFile = juce::File (path))) != nullptr)
            break;
    if (folders.isEmpty() && conf != nullptr)
    {
        for (auto* e : conf->getChildWithTagNameIterator ("dir"))
        {
            auto folder = e->getAllSubText().trim();
            if (folder.isEmpty())
                continue;
            if (e->getStringAttribute ("prefix") == "xdg")
            {
                auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
                if (dataHome.trimStart().isEmpty())
                    dataHome = "~/.local/share";
                folder = juce::File (dataHome).getChildFile (folder).getFullPathName();
            }
            folders.add (folder);
        }
    }
    if (folders.isEmpty())
        folders.add ("/usr/X11R6/lib/X11/fonts");
    folders.removeDuplicates (false);

    juce::XmlElement mine ("fontconfig");
    for (const auto& folder : folders)
        mine.createNewChildElement ("dir")->addTextElement (
            juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName());
    if (conf != nullptr)
    {
        for (auto* e : conf->getChildIterator())
        {
            if (e->hasTagName ("cachedir"))
            {
                mine.addChildElement (new juce::XmlElement (*e));
            }
            else if (withSystemRules && ! e->hasTagName ("dir"))
            {
                auto* rule = new juce::XmlElement (*e);
                // A file read from memory has no folder of its own: an
                // include relative to the file is made whole.
                const auto included = rule->getAllSubText().trim();
                if (rule->hasTagName ("include") && ! rule->hasAttribute ("prefix") && included.isNotEmpty()
                    && ! included.startsWithChar ('/') && ! included.startsWithChar ('~'))
                {
                    rule->deleteAllChildElements();
                    rule->addTextElement (confFile.getParentDirectory().getChildFile (included).getFullPathName());
                }
                mine.addChildElement (rule);
            }
        }
    }

    ConfigHandle config (FcConfigCreate());
    const auto text = mine.toString (juce::XmlElement::TextFormat().singleLine());
    if (config == nullptr
        || FcConfigParseAndLoadFromMemory (config.get(), reinterpret_cast<const FcChar8*> (text.toRawUTF8()), FcFalse) == FcFalse
        || FcConfigBuildFonts (config.get()) == FcFalse)
        return {};
    return config;
}

// The faces JUCE's typeface would open for a family and each style: among
// the files of the family in the folders JUCE scans (as fontconfig lists
// them) of the kinds JUCE reads, the scalable face whose own family and
// style names match, the first by face index and then path.
std::vector<FaceHandle> findFaces (FT_Library library, const juce::String& family, const juce::StringArray& styles)
{
    std::vector<FaceHandle> found ((size_t) styles.size());
    const auto config = juceFontFolders();
    if (config == nullptr)
        return found;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild (FC_FILE, FC_INDEX, nullptr);
    FcFontSet* fonts = nullptr;
    if (pattern != nullptr && objects != nullptr
        && FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8())) == FcTrue)
        fonts = FcFontList (config.get(), pattern, objects);
    if (pattern != nullptr)
        FcPatternDestroy (pattern);
    if (objects != nullptr)
        FcObjectSetDestroy (objects);
    if (fonts == nullptr)
        return found;

    std::vector<std::pair<int, juce::String>> files;
    for (int i = 0; i < fonts->nfont; ++i)
    {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
            continue;
        if (FcPatternGetInteger (fonts->fonts[i], FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
        const juce::String path (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (file)));
        if (juce::File (path).hasFileExtension ("ttf;pfb;pcf;otf"))
            files.emplace_back (index, path);
    }
    FcFontSetDestroy (fonts);
    std::sort (files.begin(), files.end());

    const auto allFound = [&found] { return std::all_of (found.begin(), found.end(), [] (const auto& f) { return f != nullptr; }); };
    for (const auto& [index, path] : files)
    {
        // A face taken for one style is opened again for another that names
        // it too.
        for (bool taken = true; taken && ! allFound();)
        {
            taken = false;
            FT_Face opened = nullptr;
            if (FT_New_Face (library, path.toRawUTF8(), index, &opened) != 0)
                break;
            FaceHandle face (opened);
            if ((opened->face_flags & FT_FACE_FLAG_SCALABLE) == 0 || opened->family_name == nullptr || opened->style_name == nullptr
                || juce::String (juce::CharPointer_UTF8 (opened->family_name)) != family)
                break;
            const juce::String style (juce::CharPointer_UTF8 (opened->style_name));
            for (int t = 0; t < styles.size() && ! taken; ++t)
            {
                if (found[(size_t) t] == nullptr && style.equalsIgnoreCase (styles[t]))
                {
                    if (FT_Select_Charmap (opened, FT_ENCODING_UNICODE) != 0 && opened->num_charmaps > 0)
                        FT_Set_Charmap (opened, opened->charmaps[0]);
                    found[(size_t) t] = std::move (face);
                    taken = true;
                }
            }
        }
    }
    return found;
}
} // namespace

juce::Array<juce::Typeface::Ptr> openInstalledTypefaces (const juce::String& family, const juce::StringArray& styles)
{
    juce::Array<juce::Typeface::Ptr> typefaces;
    typefaces.insertMultiple (0, {}, styles.size());
    if (family.isEmpty() || styles.isEmpty())
        return typefaces;
    FT_Library opened = nullptr;
    if (FT_Init_FreeType (&opened) != 0)
        return typefaces;
    // The faces close before the library they came from: each typeface holds it.
    LibraryHandle library (opened, LibraryCloser());
    auto faces = findFaces (library.get(), family, styles);
    for (int s = 0; s < styles.size(); ++s)
        if (auto& face = faces[(size_t) s]; face != nullptr && face->ascender - face->descender != 0)
            typefaces.set (s, new InstalledTypeface (library, std::move (face), family, styles[s]));
    return typefaces;
}

juce::Typeface::Ptr openInstalledTypeface (const juce::String& family, const juce::String& style)
{
    return openInstalledTypefaces (family, juce::StringArray (style)).getFirst();
}

juce::StringArray sansSerifFamilies()
{
    juce::StringArray families;
    const auto config = juceFontFolders (true);
    if (config == nullptr)
        return families;
    FcPattern* pattern = FcNameParse (reinterpret_cast<const FcChar8*> ("sans-serif"));
    if (pattern == nullptr)
        return families;
    FcFontSet* sorted = nullptr;
    if (FcConfigSubstitute (config.get(), pattern, FcMatchPattern) == FcTrue)
    {
        FcDefaultSubstitute (pattern);
        FcResult result = FcResultMatch;
        sorted = FcFontSort (config.get(), pattern, FcFalse, nullptr, &result);
    }
    FcPatternDestroy (pattern);
    if (sorted == nullptr)
        return families;
    for (int i = 0; i < sorted->nfont; ++i)
    {
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString (sorted->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
            if (family != nullptr)
                families.addIfNotAlreadyThere (
                    juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (family))));
    }
    FcFontSetDestroy (sorted);
    return families;
}
#else
juce::Array<juce::Typeface::Ptr> openInstalledTypefaces (const juce::String&, const juce::StringArray& styles)
{
    juce::Array<juce::Typeface::Ptr> typefaces;
    typefaces.insertMultiple (0, {}, styles.size());
    return typefaces;
}

juce::Typeface::Ptr openInstalledTypeface (const juce::String&, const juce::String&)
{
    return {};
}

juce::StringArray sansSerifFamilies()
{
    return {};
}
#endif
} // namespace bk
