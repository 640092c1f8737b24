// Feeds arbitrary bytes to the document reader as an idea, crate, bank,
// synth patch, 808 patch or sample-editor document, and reads every record
// from what it gives: no crash, no runaway memory, no hang.
//
//   build/fuzz/bk_fuzz_DocumentFuzz -max_total_time=600 CORPUS_DIR fuzz/seeds/DocumentFuzz
#include "FuzzSupport.h"

#include "model/Crate.h"
#include "model/Documents.h"
#include "model/IdeaState.h"
#include "model/SampleEditState.h"
#include "model/SubPatchState.h"
#include "model/SynthPatchState.h"

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    bkfuzz::usePrivateHome();
    bkfuzz::writeSeedsIfAsked (argc, argv, [] (const juce::File& folder)
    {
        bk::IdeaState idea;
        idea.name = "Seed & <idea>";
        idea.crate.banks[1].pads[3].layers[0].path = "/nowhere/kick.wav";
        bkfuzz::writeSeed (folder, "idea", bk::documentText (idea.toTree()));
        bkfuzz::writeSeed (folder, "crate", bk::documentText (idea.crate.toTree()));
        bkfuzz::writeSeed (folder, "bank", bk::documentText (idea.crate.banks[1].toTree (1)));
        bkfuzz::writeSeed (folder, "synth", bk::documentText (bk::SynthPatchState().toTree()));
        bkfuzz::writeSeed (folder, "sub", bk::documentText (bk::SubPatchState().toTree()));
        bkfuzz::writeSeed (folder, "edit", bk::documentText (bk::SampleEditState().toTree()));
        bkfuzz::writeSeed (folder, "tricks", "<?xml version=\"1.0\"?><!-- c --><A x='&lt;&#60;' y=\"&amp;\"><![CDATA[</A>]]><B/></A>");
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto tree = bk::parseDocument (bkfuzz::textOf (data, size));
    if (! tree.isValid())
        return 0;

    // Every reader takes whatever tree a document gives.
    (void) bk::IdeaState::fromTree (tree).toTree();
    (void) bk::Crate::fromTree (tree).toTree();
    (void) bk::Bank::fromTree (tree).toTree (0);
    (void) bk::SynthPatchState::fromTree (tree).toTree();
    (void) bk::SubPatchState::fromTree (tree).toTree();
    (void) bk::SampleEditState::fromTree (tree).toTree();
    (void) bk::documentText (tree);
    return 0;
}
