/*
 * Guesses a sample's category from its file name and folder, and reads a tempo and tag words out
 * of names. Library::keywordCategory tries its tables in a fixed order: loop and fill words in the
 * name alone, then each category in turn by substrings of the lower-cased "name folder" text and
 * by whole words, and last the weak words. nameWords splits text at punctuation, at letter/digit
 * edges and at case changes, and adds each pair of neighbouring words joined, so spaced spellings
 * meet joined entries. keywords::tempoNamedWithGap reads the number beside "bpm", and addNameWords
 * puts the distinct words of a name and folder into a tag list.
 */
#include "library/NameKeywords.h"

#include "library/Library.h"

#include <iterator>

namespace bk
{
namespace
{
// A category and the entries that select it; whether an entry must match as a substring or as a
// whole word depends on the table it is in.
struct KeywordGroup
{
    const char* category;
    std::initializer_list<const char*> keywords;
};

// Matched as substrings of the lower-cased text, so a space, underscore or dot inside an entry
// fixes where it may match: "kik " matches "Kik 01" but not "Kiko". Earlier groups win over later
// ones.
const KeywordGroup keywordGroups[] = {
    { "808/Bass", { "808", "sub bass", "subbass", "reese", "bassline", " bass", "bass_", "bass-", "bass." } },
    { "Kick", { "kick", "kik ", "kick_", "bd_", "_bd", "bassdrum", "bass drum" } },
    { "Snare", { "snare", "snr", "rimshot", "rim " } },
    { "Clap", { "clap", "clp" } },
    { "Hat", { "hat", "hihat", "hi-hat", "hh_", "_hh", "cymbal", "crash", "ride", "shaker" } },
    { "Tom", { "tom ", "tom_", "toms", "floortom" } },
    { "Perc", { "perc", "conga", "bongo", "tamb", "cowbell", "clave", "woodblock", "timbale", "cabasa", "guiro" } },
    { "Fills", { "fill", "turnaround", "transition roll" } },
    { "Loop/Sample", { "loop", "break", "groove", "bpm", "drumloop", "full mix" } },
    { "Vocal", { "vocal", "vox", "acap", "chant", "adlib", "phrase", "hook", "choir" } },
    { "Horn", { "horn", "brass", "trumpet", "sax", "trombone", "flute", "clarinet" } },
    { "String", { "string", "violin", "cello", "viola", "orchestra", "orch " } },
    { "Keys", { "piano", "keys", "rhodes", "organ", "wurli", "epiano", "e-piano", "keyboard", "chord" } },
    { "Synth", { "synth", "lead", "pluck", "arp ", "arp_", "saw ", "moog", "juno" } },
    { "FX", { "fx", "riser", "sweep", "impact", "whoosh", "downlifter", "texture", "foley", "sfx", "transition" } },
};

// Whole words (after a name is split into words, see nameWords) that sample
// packs and drum kits use for each category: abbreviations, plurals and
// spellings the keywords above miss. Tried group by group together with the
// keywords, so the order of precedence stays the keywords' own.
const KeywordGroup wordGroups[] = {
    { "808/Bass", { "808", "808s", "subbass", "reese", "bassline", "basslines", "sub808", "bass808" } },
    { "Kick", { "kick", "kicks", "kik", "kiks", "kck", "bd", "bds", "kd", "bassdrum", "bassdrums", "kickdrum" } },
    { "Snare", { "snare", "snares", "snr", "sn", "sd", "sds", "rimshot", "rimshots", "sidestick",
                 "crossstick", "xstick", "snaredrum" } },
    { "Clap", { "clap", "claps", "clp", "snap", "snaps", "fingersnap", "handclap", "handclaps" } },
    { "Hat", { "hat", "hats", "hihat", "hihats", "hh", "hhs", "hho", "hhc", "ohh", "chh", "hhat", "openhat", "closedhat",
               "cymbal", "cymbals", "cym", "cymb", "crash", "crashes", "ride", "rides", "ridebell", "china", "chinas",
               "splash", "splashes", "shaker", "shakers" } },
    { "Tom", { "tom", "toms", "floortom", "racktom", "hitom", "midtom", "lotom", "lowtom", "hightom", "tomtom" } },
    { "Perc", { "perc", "percs", "percussion", "conga", "congas", "bongo", "bongos", "tamb", "tambo", "tambourine",
                "tambourines", "cowbell", "cowbells", "clave", "claves", "woodblock", "woodblocks", "timbale",
                "timbales", "cabasa", "guiro", "cajon", "djembe", "triangle", "agogo", "maraca", "maracas", "cuica",
                "tabla", "udu", "darbuka", "doumbek", "block", "blocks", "bell", "bells", "chime", "chimes", "gong",
                "stick", "sticks", "rattle", "vibraslap", "whistle" } },
    { "Fills", { "fill", "fills", "drumfill", "turnaround" } },
    { "Loop/Sample", { "loop", "loops", "break", "breaks", "breakbeat", "breakbeats", "groove", "grooves", "drumloop",
                       "drumloops" } },
    { "Vocal", { "vocal", "vocals", "vox", "acapella", "acappella", "chant", "chants", "adlib", "adlibs", "phrase",
                 "hook", "choir", "voice", "voices", "shout", "shouts" } },
    { "Horn", { "horn", "horns", "brass", "trumpet", "trumpets", "sax", "saxophone", "trombone", "flute", "clarinet",
                "tuba" } },
    { "String", { "string", "strings", "violin", "violins", "cello", "cellos", "viola", "orchestra", "orch", "pizz",
                  "pizzicato", "harp" } },
    { "Keys", { "piano", "keys", "rhodes", "organ", "wurli", "epiano", "keyboard", "chord", "chords", "clav" } },
    { "Synth", { "synth", "synths", "lead", "leads", "pluck", "plucks", "arp", "saw", "moog", "juno", "stab", "stabs" } },
    { "FX", { "fx", "sfx", "riser", "risers", "sweep", "sweeps", "impact", "impacts", "whoosh", "downlifter",
              "uplifter", "texture", "foley", "transition", "noise", "reverse", "reversed", "glitch", "zap", "zaps",
              "laser", "scratch", "vinyl" } },
};

// keywordCategory uses one index g for both tables, so their lengths and orders must agree.
static_assert (std::size (wordGroups) == std::size (keywordGroups), "one word group per keyword group, in the same order");

// Words that name a category only when nothing else in the name or folder
// does: they also stand for other things ("OH" is an overhead microphone as
// often as an open hat, "Sub" a layer of a kick).
const KeywordGroup weakWordGroups[] = {
    { "808/Bass", { "bass", "sub", "subs" } },
    { "Snare", { "rim", "rims" } },
    { "Hat", { "oh", "ch", "ph" } },
};

// A loop or a fill of one drum ("KickLoop_120bpm", "Tom Fill 3") is filed as a
// loop or a fill: the instrument's word would otherwise win.
const KeywordGroup nameFirstGroups[] = {
    { "Fills", { "fill", "fills", "drumfill" } },
    { "Loop/Sample", { "loop", "loops", "drumloop", "drumloops" } },
};

bool isLetter (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c); }
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isUpper (juce::juce_wchar c) { return juce::CharacterFunctions::isUpperCase (c); }
bool isLower (juce::juce_wchar c) { return juce::CharacterFunctions::isLowerCase (c); }

// Splits a name into lower-case words: at every character that is neither a
// letter nor a digit, between letters and digits, before an upper-case letter
// that follows a lower-case one ("TomHigh") and before the last capital of a
// run that a lower-case letter follows ("HHOpen" -> "hh", "open"). Each pair
// of neighbouring words is added joined as well ("Bass Drum" -> "bassdrum").
juce::StringArray nameWords (const juce::String& text)
{
    juce::StringArray words;
    juce::Array<juce::juce_wchar> chars;
    // Copied into an array so the characters before and after position i can be read by index.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        chars.add (p.getAndAdvance());

    juce::String current;
    // Empty words are never added, so a run of separators yields nothing.
    const auto flush = [&]
    {
        if (current.isNotEmpty())
            words.add (current.toLowerCase());
        current.clear();
    };

    for (int i = 0; i < chars.size(); ++i)
    {
        const auto c = chars[i];
        if (! isLetter (c) && ! isDigit (c))
        {
            flush();
            continue;
        }
        // A non-empty current word means chars[i - 1] was a letter or digit that went into it, so
        // prev is part of this word.
        if (current.isNotEmpty())
        {
            const auto prev = chars[i - 1];
            const bool next = i + 1 < chars.size() && isLower (chars[i + 1]);
            // Example "HHOpen": at 'O', both it and the 'H' before it are capitals and 'p'
            // follows, so "hh" is flushed and "open" starts. "Kick808" splits between 'k' and '8'.
            if (isDigit (c) != isDigit (prev) || (isUpper (c) && isLower (prev)) || (isUpper (c) && isUpper (prev) && next))
                flush();
        }
        current += juce::String::charToString (c);
    }
    flush();

    // Only the split words are paired, and no pair that starts with a digit is joined: "Bass Drum
    // 01" gives bass, drum, 01, bassdrum.
    const int single = words.size();
    for (int i = 0; i + 1 < single; ++i)
        if (! isDigit (words[i][0]) && ! isDigit (words[i + 1][0]))
            words.add (words[i] + words[i + 1]);
    return words;
}

// Whole-word test. The words are lower case, and so are all entries, so the case-sensitive
// contains is enough.
bool hasWord (const juce::StringArray& words, const KeywordGroup& group)
{
    for (const auto* word : group.keywords)
        if (words.contains (word))
            return true;
    return false;
}
} // namespace

// Example "SD_Tight" in folder "Hats": neither 808/Bass nor Kick matches, and Snare's substrings
// fail too, but its word "sd" is found, so Snare wins before Hat is tried. Returns an empty string
// when nothing matches.
juce::String Library::keywordCategory (const juce::String& name, const juce::String& folder)
{
    const auto ownWords = nameWords (name);
    // Only the name is checked here, so a folder called "Loops" does not outrank the instrument.
    // "KickLoop_120bpm" splits into kick, loop, 120, bpm and kickloop, and "loop" makes it
    // Loop/Sample.
    for (const auto& group : nameFirstGroups)
        if (hasWord (ownWords, group))
            return group.category;

    auto words = ownWords;
    words.addArray (nameWords (folder));

    // The space between name and folder lets an entry with a leading space, like " bass", match at
    // the start of the folder.
    const auto text = (name + " " + folder).toLowerCase();
    // Within each group the substrings go first and then the whole words, so an earlier group's
    // word beats a later group's substring.
    for (size_t g = 0; g < std::size (keywordGroups); ++g)
    {
        for (const auto* keyword : keywordGroups[g].keywords)
            if (text.contains (keyword))
                return keywordGroups[g].category;
        if (hasWord (words, wordGroups[g]))
            return wordGroups[g].category;
    }

    // Weak words are tried only after every group has failed, in the name and in the folder alike.
    for (const auto& group : weakWordGroups)
        if (hasWord (words, group))
            return group.category;
    return {};
}

namespace keywords
{
// Returns the tempo written next to the first "bpm", but only when at least one space, underscore
// or hyphen separates the two: "120 bpm" and "bpm_95" give 120 and 95, while "120bpm" and "bpm120"
// give 0.
float tempoNamedWithGap (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    const int at = lower.indexOf ("bpm");
    if (at < 0)
        return 0.0f;

    const auto isGap = [] (juce::juce_wchar c) { return c == ' ' || c == '_' || c == '-'; };
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    const auto tempoOf = [] (const juce::String& digits)
    {
        // Accepts one to three digits with a value from 40 to 220: "0120" and "300" give 0.
        if (digits.isEmpty() || digits.length() > 3)
            return 0.0f;
        const int value = digits.getIntValue();
        return value >= 40 && value <= 220 ? (float) value : 0.0f;
    };

    int end = at;
    while (end > 0 && isGap (lower[end - 1]))
        --end;
    // A gap with no digits before it falls through to the side after "bpm": in "loop - bpm 90" no
    // digits stand before the gap, so the 90 after it is read.
    if (end < at)
    {
        int start = end;
        while (start > 0 && isDigit (lower[start - 1]))
            --start;
        if (start < end)
            return tempoOf (lower.substring (start, end));
    }

    int start = at + 3;
    while (start < lower.length() && isGap (lower[start]))
        ++start;
    // Without a gap after "bpm", digits that follow directly are not read.
    if (start == at + 3)
        return 0.0f;
    int stop = start;
    while (stop < lower.length() && isDigit (lower[stop]))
        ++stop;
    return tempoOf (lower.substring (start, stop));
}

// Example: the name "Kick_01-Hard.wav" in folder "Drums" becomes "kick 01 hard wav drums" and adds
// kick, hard, wav and drums. Only repeats within this name and folder are dropped; words already
// in tags are not checked.
void addNameWords (juce::StringArray& tags, const juce::String& name, const juce::String& folder)
{
    const auto text = (name + " " + folder).toLowerCase().replaceCharacters ("_-.", "   ");

    juce::StringArray words;
    int start = 0;
    for (;;)
    {
        const int blank = text.indexOfChar (start, ' ');
        const auto piece = blank < 0 ? text.substring (start) : text.substring (start, blank);
        // Two separators in a row leave an empty piece, which is skipped here.
        if (piece.trim().isNotEmpty() && ! words.contains (piece, true))
            words.add (piece);
        if (blank < 0)
            break;
        start = blank + 1;
    }

    // Words shorter than three characters and pure numbers, like "01", are left out.
    for (const auto& word : words)
        if (word.length() >= 3 && ! word.containsOnly ("0123456789"))
            tags.add (word);
}
} // namespace keywords
} // namespace bk
