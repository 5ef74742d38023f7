#include "media/asideFile.h"

#include <gtest/gtest.h>

#include "platform/scratch_testkit.h"

namespace {

// A file already under the aside name is never replaced: the move is refused as Exists, and
// both files stay as they were.
TEST(AsideFileTest, SomethingUnderTheAsideNameRefusesTheMove) {
    ScratchFolder scratch("wf-aside-");
    const std::string original = scratch.write("clip.sidecar", "settings");
    const std::string aside = scratch.write("clip_tempRenamed.sidecar", "someone else's");
    AsideFile file(AsideKind::Sidecar, original, aside);
    const QvResult moved = file.moveAside();
    EXPECT_TRUE(moved.is(QvErrorKind::Exists)) << moved.messageText();
    EXPECT_EQ(moved.messageText(), "A file already exists at " + aside);
    EXPECT_FALSE(file.isAside());
    EXPECT_EQ(readWholeFile(original), "settings");
    EXPECT_EQ(readWholeFile(aside), "someone else's");
}

}  // namespace
