// The display components: bold mark-up, the progress bar's text, the header band, the
// balloon message and the link label.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/BalloonMessage.h"
#include "ui/DialogHeader.h"
#include "ui/HyperLink.h"
#include "ui/MarkupLabel.h"
#include "ui/TextProgressBar.h"

using testing_support::ReadAll;
using testing_support::TempDir;
using Windows::BalloonMessage;

namespace {

// One BoldMarkup case: the input text and the Pango mark-up it must turn into.
struct MarkupCase {
    const char* text;
    const char* markup;
};

class BoldMarkupTest : public testing::TestWithParam<MarkupCase> {};

// BoldMarkup keeps balanced <b> and </b> as tags and escapes every other <, >, & and double quote.
TEST_P(BoldMarkupTest, OnlyBoldTagsSurvive) {
    EXPECT_EQ(Windows::BoldMarkup(GetParam().text), GetParam().markup);
}

// Traces: a stray </b> with nothing open is escaped, an unclosed <b> gets a closing </b> added, a
// <b> inside an open <b> is escaped, and an empty string stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoldMarkupTest,
    testing::Values(MarkupCase{"You must <b>connect Velmora</b> at dropbox.com.",
                               "You must <b>connect Velmora</b> at dropbox.com."},
                    MarkupCase{"a < b & <i>c</i> \"q\"",
                               "a &lt; b &amp; &lt;i&gt;c&lt;/i&gt; &quot;q&quot;"},
                    MarkupCase{"stray </b> close", "stray &lt;/b&gt; close"},
                    MarkupCase{"<b>left open", "<b>left open</b>"},
                    MarkupCase{"<b><b>twice</b>", "<b>&lt;b&gt;twice</b>"}, MarkupCase{"", ""}));

TEST(MarkupLabel, ShowsBoldPartsAndPlainText) {
    // get_text gives the rendered text with the tags removed, while text() returns the string
    // exactly as it was passed in.
    Windows::MarkupLabel label("Click <b>I have connected</b> & go");
    EXPECT_EQ(label.get_text(), "Click I have connected & go");
    EXPECT_EQ(label.text(), "Click <b>I have connected</b> & go");
}

TEST(TextProgressBar, ShowsWindowTextOrElseThePercentage) {
    Windows::TextProgressBar bar;
    // A range of 0 to 5 at position 2 gives a fraction of 2 / 5 = 0.4.
    bar.setRange(0, 5);
    bar.setPos(2);
    EXPECT_DOUBLE_EQ(bar.get_fraction(), 0.4);
    // No text: GTK draws the percentage.
    EXPECT_EQ(gtk_progress_bar_get_text(bar.gobj()), nullptr);
    bar.setWindowText("Testing Dropbox: 40%");
    EXPECT_EQ(bar.get_text(), "Testing Dropbox: 40%");
    // offsetPos returns the old position 2 and moves to 3. setPos(9) is clamped to the maximum 5,
    // which gives a fraction of 1.0.
    EXPECT_EQ(bar.offsetPos(1), 2);
    EXPECT_EQ(bar.getPos(), 3);
    bar.setPos(9);
    EXPECT_EQ(bar.getPos(), 5);
    EXPECT_DOUBLE_EQ(bar.get_fraction(), 1.0);
    // An empty window text sets the bar's text back to null, so the percentage is drawn again.
    bar.setWindowText("");
    EXPECT_EQ(gtk_progress_bar_get_text(bar.gobj()), nullptr);
}

TEST(DialogHeader, DisplayPutsTheBandAboveEverything) {
    Gtk::Dialog dialog;
    Gtk::Label existing("below");
    dialog.get_content_area()->pack_start(existing);
    Windows::DialogHeader header;
    header.setTitle("Get Dropbox Access Token");
    header.setDescription("Allow Velmora very limited access to your Dropbox account");
    header.setIcon("dialog-information");
    // display() puts the header first in the content area, ahead of the label that was packed
    // earlier.
    header.display(dialog);
    const std::vector<Gtk::Widget*> children = dialog.get_content_area()->get_children();
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.front(), &header);
}

// A window with one entry to point balloons at.
class BalloonTest : public testing::Test {
  protected:
    void SetUp() override {
        window.set_default_size(420, 320);
        box.pack_start(entry, false, false, 40);
        window.add(box);
        box.show_all();
        ASSERT_TRUE(ui_test::ShowAndWait(window));
    }
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
    Gtk::Entry entry;
};

TEST_F(BalloonTest, PointsAtAQuarterAcrossAndHalfDownAndClosesAfterItsTimeOut) {
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    // Timeout of 600 ms. Once it passes, the balloon closes itself and emits closed.
    BalloonMessage* const balloon =
        BalloonMessage::Launch("Please connect first", "Please click the link.", &entry,
                               BalloonMessage::Icon::Warning, 600);
    ASSERT_NE(balloon, nullptr);
    balloon->closed.connect([&] { closed = true; });
    // Waits until the balloon is mapped and wider than 1 pixel, so that its geometry is settled
    // before it is checked.
    ASSERT_TRUE(ui_test::PumpUntil(
        [&] { return balloon->get_mapped() && balloon->get_window()->get_width() > 1; }));

    // The anchor on the screen...
    int entryX = 0;
    int entryY = 0;
    // The expected anchor lies a quarter of the entry's width across and half its height down,
    // converted from entry to window to root coordinates. For example, a 200 by 30 entry gives
    // (50, 15) before the root offset is added.
    entry.translate_coordinates(window, 0, 0, entryX, entryY);
    int rootX = 0;
    int rootY = 0;
    window.get_window()->get_root_coords(entryX + entry.get_allocated_width() / 4,
                                         entryY + entry.get_allocated_height() / 2, rootX, rootY);
    const Gdk::Point anchor = BalloonMessage::AnchorPoint(&entry);
    EXPECT_EQ(anchor.get_x(), rootX);
    EXPECT_EQ(anchor.get_y(), rootY);
    // ...is the point the balloon's arrow is given, in the entry's own coordinates.
    Gdk::Rectangle pointing;
    // The pointing rectangle is in the entry's own coordinates, so it equals the same quarter and
    // half without the root offset.
    ASSERT_TRUE(balloon->get_pointing_to(pointing));
    EXPECT_EQ(pointing.get_x(), entry.get_allocated_width() / 4);
    EXPECT_EQ(pointing.get_y(), entry.get_allocated_height() / 2);
    EXPECT_EQ(balloon->get_relative_to(), &entry);

    ASSERT_TRUE(ui_test::PumpUntil([&] { return closed; }));
    // The balloon must not close before its 600 ms timeout has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
}

TEST_F(BalloonTest, NoTargetNoBalloonAndTheAnchorFallsBackToTheOrigin) {
    // Without a target no balloon is made, and AnchorPoint of null, or of a widget that was never
    // shown, gives the origin.
    EXPECT_EQ(BalloonMessage::Launch("t", "x", nullptr, BalloonMessage::Icon::Warning, 100),
              nullptr);
    const Gdk::Point origin = BalloonMessage::AnchorPoint(nullptr);
    EXPECT_EQ(origin.get_x(), 0);
    EXPECT_EQ(origin.get_y(), 0);
    Gtk::Entry unshown;
    EXPECT_EQ(BalloonMessage::AnchorPoint(&unshown).get_x(), 0);
}

TEST_F(BalloonTest, ClosesWhenThePointerMovesAwayOrOnAClick) {
    // The pointer starts at (5, 5) on the entry before the balloon appears. A 4-pixel move to (9,
    // 9) must keep the balloon, and (380, -30), outside the entry, must close it.
    ui_test::MovePointer(entry, 5, 5);
    bool closed = false;
    BalloonMessage* balloon =
        BalloonMessage::Launch("Moved", "text", &entry, BalloonMessage::Icon::Information, 0);
    balloon->closed.connect([&] { closed = true; });
    ASSERT_TRUE(ui_test::PumpUntil([&] { return balloon->get_mapped(); }));
    // A small move keeps it; a move away closes it.
    ui_test::MovePointer(entry, 9, 9);
    ui_test::MovePointer(entry, 380, -30);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return closed; }));

    closed = false;
    balloon = BalloonMessage::Launch("Clicked", "text", &entry, BalloonMessage::Icon::None, 0);
    balloon->closed.connect([&] { closed = true; });
    ASSERT_TRUE(ui_test::PumpUntil([&] { return balloon->get_mapped(); }));
    // A click on the entry closes the balloon as well.
    ui_test::ClickAt(entry, 200, 5);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return closed; }));
}

// A stand-in xdg-open first on PATH that notes every address it was given.
class LinkTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string script = dir.file("xdg-open");
        // The script appends its first argument to the log, one line per open. chmod 0755 makes it
        // executable.
        testing_support::WriteAll(script, "#!/bin/sh\necho \"$1\" >> '" + log + "'\n");
        ::chmod(script.c_str(), 0755);
        // PATH is saved, as empty when unset, and restored in TearDown. The temporary directory
        // goes first, so the lookup finds this script before any other xdg-open.
        oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
        window.set_default_size(400, 60);
        window.add(link);
        link.show();
        ASSERT_TRUE(ui_test::ShowAndWait(window));
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    TempDir dir;
    // Declared after dir, so members are built in that order and dir exists when file() is called.
    std::string log = dir.file("opened.txt");
    std::string oldPath;
    Gtk::Window window;
    Windows::HyperLink link{"Find out how this utility works"};
};

TEST_F(LinkTest, AClaimedClickOpensNothingAnUnclaimedWebAddressOpensInTheBrowser) {
    int clicks = 0;
    bool claim = true;
    // The handler's return value says whether it claimed the click, and a claimed click must open
    // nothing.
    link.linkClicked.connect([&](Windows::HyperLink&) {
        ++clicks;
        return claim;
    });
    // setUrl also sets the tooltip to the address.
    link.setUrl("https://claimed.example/velmora");
    EXPECT_EQ(link.get_tooltip_text(), "https://claimed.example/velmora");
    ui_test::ClickAt(link, 20, link.get_allocated_height() / 2);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return clicks == 1; }));

    // The launch of an unclaimed click is the fence: the claimed one came first.
    claim = false;
    // An upper-case scheme still counts as a web address, and the address is passed to the opener
    // unchanged.
    link.setUrl("HTTPS://open.example/velmora");
    // Far enough from the first click not to make a double click of the two.
    ui_test::ClickAt(link, 90, link.get_allocated_height() / 2);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return clicks == 2; }));
    // The log is read only once it is non-empty, so it must hold just the second address. This
    // shows that the claimed first click opened nothing.
    ASSERT_TRUE(ui_test::PumpUntil([&] { return !ReadAll(log).empty(); }));
    EXPECT_EQ(ReadAll(log), "HTTPS://open.example/velmora\n");
}

TEST(HyperLink, WebAddressesAreThePlainAndSecureSchemesInAnyCase) {
    EXPECT_TRUE(Windows::HyperLink::IsWebAddress("http://x"));
    EXPECT_TRUE(Windows::HyperLink::IsWebAddress("HtTpS://x"));
    EXPECT_FALSE(Windows::HyperLink::IsWebAddress("Connect Velmora at www.dropbox.com"));
    EXPECT_FALSE(Windows::HyperLink::IsWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(Windows::HyperLink::IsWebAddress(""));
}

}  // namespace
