// The window behind a message owner the controller passes back: the program's windows are
// their own boxes' parents; no owner, or one that is no window, gives a box without one.
#include <gtest/gtest.h>

#include "ui/GetAccessTokenDialog.h"
#include "ui/OwnerWindow.h"

namespace {

TEST(OwnerWindow, TheAccessTokenDialogOwnsItsBoxes) {
    GetAccessTokenDialog dialog;
    Velmora::MessageOwner* const owner = &dialog;
    Gtk::Window* const window = &dialog;
    EXPECT_EQ(Velmora::OwnerWindow(owner), window);
}

TEST(OwnerWindow, NoOwnerOrAStandInGivesNoParent) {
    struct StandIn : Velmora::MessageOwner {};
    StandIn standIn;
    EXPECT_EQ(Velmora::OwnerWindow(nullptr), nullptr);
    EXPECT_EQ(Velmora::OwnerWindow(&standIn), nullptr);
}

}  // namespace
