#include "model/IdeaState.h"
#include "model/Documents.h"

#include "model/RecordChecks.h"

#include <gtest/gtest.h>

TEST (IdeaState, DefaultTreeHasItsAttributesAndChildrenInOrder)
{
    const auto t = bk::IdeaState().toTree();
    EXPECT_EQ (t.getType().toString(), "BRAKKON_IDEA");
    EXPECT_EQ (t.getNumProperties(), 13);
    EXPECT_EQ (t.getProperty ("ctrlMap").toString(), "36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51");
    ASSERT_EQ (t.getNumChildren(), 3);
    EXPECT_EQ (t.getChild (0).getType().toString(), "CRATE");
    EXPECT_EQ (t.getChild (1).getType().toString(), "MIXER");
    EXPECT_EQ (t.getChild (1).getNumChildren(), 16);
    EXPECT_EQ (t.getChild (2).getType().toString(), "GLOBALMIX");
    EXPECT_EQ (t.getChild (2).getNumChildren(), 4);
}
