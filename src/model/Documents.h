#pragma once

#include "base/BoundedParse.h"
#include "base/PathOutput.h"
#include "base/Paths.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bk
{
// The instrument's XML documents: an XML header, a line-wrap length of 60 and
// "\r\n" line ends.
juce::String documentText (const juce::ValueTree& tree);

// Writes the document through a temporary file beside the target, which then
// replaces the target, so a failed write never leaves a partial document.
// Every step is checked: each write took all its bytes (a full disk or a
// file-size limit cuts a write short without an error), the temporary file
// holds exactly the bytes written and reached the disk (fsync), closing it
// reported no error, and the rename went through; the folder is then
// synced too, so the new name survives a power cut. Returns false when
// anything failed (the target is then unchanged and no temporary file is
// left). Temporary files an earlier, interrupted save of the same document
// left beside it are removed first. The document goes where its path leads,
// through a bk::PathOutput: a document that is a symbolic link stays one
// (the file at the end of its links is written), and one whose path leads to
// a device or a pipe is written into it whole, or refused, never replaced.
// Never called on the audio thread: every step may wait for the disk.
bool writeDocument (const juce::ValueTree& tree, const juce::File& file);

// Why a write failed, from the system's error number, in words for the
// status line ("the disk is full").
juce::String describeWriteError (int error);

// A document written piece by piece, for one too large to be built in
// memory first: the pieces go where the document's path leads (see
// bk::PathOutput; for a file, a temporary file beside it), and commit()
// puts it in place with every check of writeDocument. The folder of a
// document that is no link is made when missing. A writer that is destroyed
// uncommitted leaves the target as it was and no temporary file behind.
class DocumentWriter
{
public:
    explicit DocumentWriter (const juce::File& file, bool ownerOnly = false);
    ~DocumentWriter();

    // False once any write failed; later writes do nothing.
    bool write (const void* data, size_t size);
    bool write (const std::string& text) { return write (text.data(), text.size()); }
    bool write (const juce::String& text) { return write (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

    // Sends the document to the disk and puts it in place of the target.
    bool commit();
    // Gives up: the target stays as it was.
    void abandon (int why = 0);

    bool failed() const noexcept { return error != 0; }
    // The system's error number of the first failure (see
    // describeWriteError); 0 while nothing failed.
    int errorNumber() const noexcept { return error; }
    // Why the write failed, in words for the status line: describeWriteError
    // of errorNumber, naming the folder when a link (or the document) leads
    // into one that does not exist, and the pipe or device that took no
    // write ("nothing reads from the pipe index.xml"). Empty while nothing
    // failed.
    juce::String whyFailed() const;
    std::uint64_t bytesWritten() const noexcept { return written + (std::uint64_t) buffer.size(); }

private:
    bool flushBuffer();

    std::unique_ptr<PathOutput> out;
    int error = 0;
    bool committed = false;
    std::uint64_t written = 0;
    std::string buffer;

    JUCE_DECLARE_NON_COPYABLE (DocumentWriter)
};

// The text of a document whose root element holds only elements without
// children (the library's index), made one element at a time in exactly the
// bytes documentText gives for the same tree: XML header, a line-wrap
// length of 60, "\r\n" line ends, every character JUCE escapes escaped the
// same way.
namespace flatxml
{
// The header and the root's start tag; `hasChildren` says whether
// elements will follow (a root without them is closed at once).
void beginDocument (std::string& out, const char* rootTag, bool hasChildren);
void endDocument (std::string& out, const char* rootTag, bool hadChildren);

// One child element: begin, its attributes in order, end.
class Element
{
public:
    Element (std::string& out, const char* tag);
    void attribute (const char* name, const juce::String& value);
    void attribute (const char* name, const juce::var& value) { attribute (name, value.toString()); }
    void end();

private:
    std::string& out;
    size_t indent;
    int lineLength = 0;
};
} // namespace flatxml

// Writes raw text the same safe way (temporary file, then replace). When it
// fails, `why`, when given, gets the reason in words for the user
// (DocumentWriter::whyFailed: "settings.xml is read-only", "settings.xml is a
// folder", "nothing reads from the pipe settings.xml").
bool writeTextAtomically (const juce::String& text, const juce::File& file, juce::String* why = nullptr);

// The same for a file that holds a secret (a client token): the file is
// created readable and writable by its owner only, before a byte is written.
bool writePrivateTextAtomically (const juce::String& text, const juce::File& file);

// Removes what interrupted saves left in the data folder and its folders
// one level down: the hidden temporary files that documents, lists and
// sounds are written to before they take their names. Only files untouched
// for a good while go, so a save under way in another instance keeps its
// file. Returns how many were removed.
int removeStaleTemporaryFiles (const juce::File& dataFolder, juce::RelativeTime untouchedFor = juce::RelativeTime::minutes (15));

// Removes the hidden temporary files that interrupted saves of this one
// document left beside it (see writeDocument), except those a save in this
// process is writing now and those touched within `untouchedFor` (a save
// under way in another instance; none is when the caller holds the lock
// every writer of the document takes, and passes 0). Returns how many were
// removed.
int removeLeftoverTemporaryFiles (const juce::File& document,
                                  juce::RelativeTime untouchedFor = juce::RelativeTime::seconds (5.0));

// Moves a document that could not be read out of the way before anything is
// written in its place, so what it holds is kept for the user: "config.json"
// becomes "config (damaged 2026-12-13 2200).json" in the same folder (with
// " 2", " 3"... added when that name is taken). A document that is a
// symbolic link to a file stays a link: the file at the end of its links is
// the one renamed, in its own folder and after its own name, and the next
// save writes through the link again (see writeTarget). A device or a pipe,
// or a link to one, holds no document and is never moved. Returns the file
// the damaged bytes now are, or a null file when there was nothing to move
// or the move failed.
juce::File moveDamagedDocumentAside (const juce::File& document);

// Keeps a copy of a document whose content the program could read only in
// part, before a save writes over it: under the name moveDamagedDocumentAside
// would give it (beside the file a link leads to, for a link), with the same
// message. The document itself stays where it is. Returns the copy, or a
// null file when none could be made.
juce::File keepDocumentCopyAside (const juce::File& document);

// Every document this process moved aside so far, as "<what it was> -> <what
// it is now>" pairs of full paths, oldest first, for the window to tell.
juce::StringArray damagedDocumentsMovedAside();

// The status line's sentence for the documents moved aside, naming where
// the last one went (with its folder when that is not the document's own,
// as for a link): empty when none was.
juce::String damagedDocumentsMessage();
// The same sentence for each of the last `count` documents moved aside
// (every one listed when `count` is negative), oldest first.
juce::StringArray damagedDocumentsMessages (int count = -1);

// How many documents this process moved aside so far (from any thread): an
// open window compares it with the count it last told of.
int damagedDocumentsMovedCount() noexcept;

// Forgets the moves listed so far (the count stays): windows opened from
// now on tell only of later ones. For tests that must not leave one test's
// moves to the windows of the next.
void forgetDamagedDocumentsMovedAside();

// Reads a document into a value tree. A missing file, an empty file, a file
// that is not a regular file, text that is not XML or XML beyond the limits
// of its kind (see BoundedParse.h) gives an invalid tree, never an empty
// "good" one; problem, when given, says why.
juce::ValueTree readDocument (const juce::File& file, const DocumentLimits& limits = documentLimits::record,
                              ReadProblem* problem = nullptr);
juce::ValueTree parseDocument (const juce::String& text, const DocumentLimits& limits = documentLimits::record);

// Reads a record's document: empty when the document could not be read.
template <typename Record>
std::optional<Record> loadRecord (const juce::File& file)
{
    const auto t = readDocument (file);
    if (! t.isValid())
        return std::nullopt;
    return Record::fromTree (t);
}

// Value-tree attribute helpers. Floats are stored as double properties
// holding the float's exact value; reading narrows back to float.
namespace tree
{
void setFloat (juce::ValueTree& t, const juce::Identifier& id, float value);
void setInt (juce::ValueTree& t, const juce::Identifier& id, int value);
void setBool (juce::ValueTree& t, const juce::Identifier& id, bool value);
void setString (juce::ValueTree& t, const juce::Identifier& id, const juce::String& value);

// A stored value that is not a finite number (documents accept "nan" and
// "inf") reads as the default.
float getFloat (const juce::ValueTree& t, const juce::Identifier& id, float def);
int getInt (const juce::ValueTree& t, const juce::Identifier& id, int def);
bool getBool (const juce::ValueTree& t, const juce::Identifier& id, bool def);
juce::String getString (const juce::ValueTree& t, const juce::Identifier& id, const juce::String& def = {});
} // namespace tree
} // namespace bk
