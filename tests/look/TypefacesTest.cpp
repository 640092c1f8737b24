#include "look/Look.h"
#include "look/Typefaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct PathStep
{
    int type;
    float x1, y1, x2, y2, x3, y3;
    bool operator== (const PathStep& o) const
    {
        return type == o.type && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2 && x3 == o.x3 && y3 == o.y3;
    }
};

std::vector<PathStep> stepsOf (const juce::Path& path)
{
    std::vector<PathStep> steps;
    for (juce::Path::Iterator i (path); i.next();)
        steps.push_back ({ (int) i.elementType, i.x1, i.y1, i.x2, i.y2, i.x3, i.y3 });
    return steps;
}

// Texts of the window, pairs the face kerns, letters outside ASCII and one
// the face does not have (drawn as its missing-glyph box).
const juce::String texts[] {
    "THE CRATE", "ZEDAZIROV - drop any sound on an OSC", "SUBVORN", "AV WAVE Tyr LT P. Yo To Ta", "-12.5 dB  1/16T  808",
    "Kick (2).wav", juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x86\x92 \xc3\x85ngstr\xc3\xb6m"),
    juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80 A\xf0\x9f\x98\x80V"), "fi ff ffl \"quoted\" {x} [y] |z|",
};

class TypefacesTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// The face read by the editor measures, places and shapes every letter as
// JUCE's own typeface of the same family and style, to the last bit, in
// whatever order the letters were first met.
TEST_F (TypefacesTest, TheFaceReadFromItsFileMeasuresAndShapesTextAsJuceDoes)
{
    const auto& choice = bk::bkFontChoice();
    for (const auto& style : { choice.regularStyle, choice.boldStyle })
    {
        SCOPED_TRACE (choice.family + " " + style);
        const auto juces = juce::Typeface::createSystemTypefaceFor (juce::Font (choice.family, style, 12.0f));
        ASSERT_NE (juces, nullptr);

        // Letters met one at a time first, texts whole first, and texts from
        // the last to the first.
        for (int order = 0; order < 3; ++order)
        {
            SCOPED_TRACE (order);
            const auto ours = bk::openInstalledTypeface (choice.family, style);
            ASSERT_NE (ours, nullptr) << "the installed face is found";
            EXPECT_EQ (ours->getName(), choice.family);
            EXPECT_EQ (ours->getStyle(), style);
            EXPECT_EQ (ours->getAscent(), juces->getAscent());
            EXPECT_EQ (ours->getDescent(), juces->getDescent());

            if (order == 0)
                for (const auto& text : texts)
                    for (auto t = text.getCharPointer(); ! t.isEmpty();)
                        ours->getStringWidth (juce::String::charToString (t.getAndAdvance()));

            const int count = (int) std::size (texts);
            for (int n = 0; n < count; ++n)
            {
                const auto& text = texts[order == 2 ? count - 1 - n : n];
                SCOPED_TRACE (text);
                EXPECT_EQ (ours->getStringWidth (text), juces->getStringWidth (text));

                juce::Array<int> ourGlyphs, juceGlyphs;
                juce::Array<float> ourOffsets, juceOffsets;
                ours->getGlyphPositions (text, ourGlyphs, ourOffsets);
                juces->getGlyphPositions (text, juceGlyphs, juceOffsets);
                EXPECT_EQ (ourGlyphs, juceGlyphs);
                EXPECT_EQ (ourOffsets, juceOffsets);

                for (const int glyph : ourGlyphs)
                {
                    juce::Path ourShape, juceShape;
                    EXPECT_EQ (ours->getOutlineForGlyph (glyph, ourShape), juces->getOutlineForGlyph (glyph, juceShape));
                    EXPECT_TRUE (stepsOf (ourShape) == stepsOf (juceShape)) << "glyph " << glyph;
                }
            }
        }
    }

    // A pair the face kerns is kerned by both, so the comparisons above reach
    // the kerning (a face that keeps its kerning only in its OpenType layout
    // tables is kerned by neither).
    const auto ours = bk::openInstalledTypeface (choice.family, choice.regularStyle);
    const auto juces = juce::Typeface::createSystemTypefaceFor (juce::Font (choice.family, choice.regularStyle, 12.0f));
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (juces, nullptr);
    const auto kerned = [] (juce::Typeface& t) { return t.getStringWidth ("AV") < t.getStringWidth ("A") + t.getStringWidth ("V"); };
    EXPECT_EQ (kerned (*ours), kerned (*juces));
}

TEST_F (TypefacesTest, AFaceNotInstalledIsLeftToJuceAndTheWindowsFontUsesTheReadFace)
{
    EXPECT_EQ (bk::openInstalledTypeface ("No Such Family Anywhere", "Regular"), nullptr);
    EXPECT_EQ (bk::openInstalledTypeface (bk::bkFontChoice().family, "No Such Style"), nullptr);
    EXPECT_EQ (bk::openInstalledTypeface ({}, "Regular"), nullptr);

    // Several styles from one look over the family: each found style its own
    // face, in the order asked, a style asked twice twice.
    const auto& names = bk::bkFontChoice();
    const auto faces = bk::openInstalledTypefaces (names.family, { "No Such Style", names.boldStyle, names.regularStyle, names.boldStyle });
    ASSERT_EQ (faces.size(), 4);
    EXPECT_EQ (faces[0], nullptr);
    for (int i = 1; i < 4; ++i)
        ASSERT_NE (faces[i], nullptr) << i;
    EXPECT_EQ (faces[1]->getStyle(), names.boldStyle);
    EXPECT_EQ (faces[2]->getStyle(), names.regularStyle);
    EXPECT_NE (faces[1], faces[3]);
    EXPECT_EQ (faces[1]->getStringWidth ("WAVE"), faces[3]->getStringWidth ("WAVE"));
    EXPECT_NE (faces[1]->getStringWidth ("WAVE"), faces[2]->getStringWidth ("WAVE"));

    // The window's font draws with the read face and compares equal to the
    // font JUCE would make by name: the two share one glyph cache.
    const auto& choice = bk::bkFontChoice();
    const juce::Font byName (choice.family, choice.boldStyle, 15.0f * bk::bkFontHeightScale());
    ASSERT_TRUE (bk::bkFontFacesRead()) << "the read faces serve";
    const auto font = bk::bkFont (15.0f, true);
    EXPECT_NE (font.getTypefacePtr(), byName.getTypefacePtr()) << "the read face, not JUCE's";
    EXPECT_EQ (font, byName);
    EXPECT_EQ (font.getHeight(), 15.0f * bk::bkFontHeightScale());
    EXPECT_EQ (font.getStringWidthFloat ("SUBVORN"), byName.getStringWidthFloat ("SUBVORN"));
    EXPECT_EQ (bk::bkFont (9.0f, true).getTypefacePtr(), font.getTypefacePtr()) << "one read face for every height";
    EXPECT_NE (bk::bkFont (9.0f, false).getTypefacePtr(), font.getTypefacePtr());
}
} // namespace
