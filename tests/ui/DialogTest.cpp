// The dialog's busy guard, buttons, edit fields and the tab sheet, driven by input events
// sent through the X server.
#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/label.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/ui/GuiTestSupport.h"
#include "ui/ButtonControl.h"
#include "ui/Dialog.h"
#include "ui/EditControl.h"
#include "ui/PropertyPage.h"
#include "ui/PropertySheet.h"

using ui_test::Click;
using ui_test::PressKey;
using ui_test::PumpUntil;

namespace {

// A dialog with an edit field and a button that counts what reaches its handlers.
class ProbeDialog : public Windows::Dialog {
  public:
    // Packs the edit and the button into the content area and records every response id. This lets
    // tests tell a dialog that ended from one whose handlers ran but kept it open.
    ProbeDialog() : Windows::Dialog("Probe") {
        auto* const box = get_content_area();
        box->pack_start(edit, false, false);
        box->pack_start(button, false, false);
        set_default_size(300, 120);
        signal_response().connect([this](int id) { responses.push_back(id); });
        show_all_children();
    }

    int okCalls = 0;
    int cancelCalls = 0;
    std::vector<int> responses;
    Windows::EditControl edit;
    Windows::ButtonControl button{"Press"};

  protected:
    // Counts the call, then defers to Dialog::onOK. The busy-guard tests show that the base class
    // decides whether a response follows.
    void onOK() override {
        ++okCalls;
        Windows::Dialog::onOK();
    }
    // Counts the call, then defers to Dialog::onCancel, which likewise ends the dialog only when
    // it is not busy.
    void onCancel() override {
        ++cancelCalls;
        Windows::Dialog::onCancel();
    }
};

// The three ways a user can ask the dialog to close: the Escape key, the Enter key and the
// window's close box.
enum class CloseWay { Escape, Enter, CloseBox };

struct GuardCase {
    CloseWay way;
    bool busy;
};

class BusyGuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(BusyGuardTest, BusyDialogStaysOpenIdleDialogEnds) {
    const GuardCase& param = GetParam();
    ProbeDialog dialog;
    dialog.setBusy(param.busy);
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    dialog.edit.grab_focus();
    // Enter reaches onOK, while Escape and the close box both reach onCancel, so each case watches
    // its own counter.
    int* const calls = param.way == CloseWay::Enter ? &dialog.okCalls : &dialog.cancelCalls;
    switch (param.way) {
        case CloseWay::Escape:
            PressKey(dialog, GDK_KEY_Escape);
            break;
        case CloseWay::Enter:
            PressKey(dialog, GDK_KEY_Return);
            break;
        case CloseWay::CloseBox:
            ui_test::SendCloseRequest(dialog);
            break;
    }
    // The handler must run even while the dialog is busy; the busy flag holds back only the
    // response that would end the dialog.
    ASSERT_TRUE(PumpUntil([&] { return *calls == 1; }));
    if (param.busy) {
        EXPECT_TRUE(dialog.responses.empty());
        EXPECT_TRUE(dialog.get_visible());
        // Cleared, the same request ends the dialog.
        dialog.setBusy(false);
        // A key is used even in the close-box case, because Escape and the close box share
        // onCancel.
        PressKey(dialog, param.way == CloseWay::Enter ? GDK_KEY_Return : GDK_KEY_Escape);
        ASSERT_TRUE(PumpUntil([&] { return !dialog.responses.empty(); }));
    }
    ASSERT_EQ(dialog.responses.size(), 1U);
    // Exactly one response must arrive: RESPONSE_OK for Enter, and RESPONSE_CANCEL for Escape and
    // the close box.
    EXPECT_EQ(dialog.responses[0],
              param.way == CloseWay::Enter ? Gtk::RESPONSE_OK : Gtk::RESPONSE_CANCEL);
}

// Each of the three close ways is tried once busy and once idle.
INSTANTIATE_TEST_SUITE_P(
    Ways, BusyGuardTest,
    testing::Values(GuardCase{CloseWay::Escape, true}, GuardCase{CloseWay::Enter, true},
                    GuardCase{CloseWay::CloseBox, true}, GuardCase{CloseWay::Escape, false},
                    GuardCase{CloseWay::Enter, false}, GuardCase{CloseWay::CloseBox, false}));

TEST(DialogModal, DoModalReturnsCancelOnEscapeAndHides) {
    ProbeDialog dialog;
    // Escape until the modal run ends: a key that arrives while the new window is still
    // taking the focus is lost, and a single press then left the run waiting for ever.
    sigc::connection escape = Glib::signal_timeout().connect(
        [&] {
            // Presses only while the window is mapped and viewable. Returning true keeps the 200
            // ms timer firing until it is disconnected after doModal.
            if (dialog.get_mapped() && dialog.get_window()->is_viewable()) {
                PressKey(dialog, GDK_KEY_Escape);
            }
            return true;
        },
        200);
    // doModal runs until a response arrives and must leave the dialog hidden when it returns.
    EXPECT_EQ(dialog.doModal(), Gtk::RESPONSE_CANCEL);
    escape.disconnect();
    EXPECT_FALSE(dialog.get_visible());
}

TEST(ButtonControl, ClickReachesClickedOnceAndNotTheDialog) {
    ProbeDialog dialog;
    int clicks = 0;
    Windows::ButtonControl* sender = nullptr;
    // The signal passes the button itself as the sender, which the test compares with the dialog's
    // member.
    dialog.button.clicked.connect([&](Windows::ButtonControl& button) {
        ++clicks;
        sender = &button;
    });
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    Click(dialog.button);
    ASSERT_TRUE(PumpUntil([&] { return clicks > 0; }));
    // Escape as a fence: once its response arrived, every event of the click has been seen.
    PressKey(dialog, GDK_KEY_Escape);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.responses.empty(); }));
    // The click reaches clicked exactly once, gives no response of its own, and never calls onOK.
    // The only response is the Escape's cancel.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sender, &dialog.button);
    EXPECT_EQ(dialog.responses, std::vector<int>{Gtk::RESPONSE_CANCEL});
    EXPECT_EQ(dialog.okCalls, 0);
}

TEST(ButtonControl, EnterClicksTheDefaultButton) {
    ProbeDialog dialog;
    int clicks = 0;
    dialog.button.clicked.connect([&](Windows::ButtonControl&) { ++clicks; });
    // With the button made the default, Enter in the edit clicks the button instead of reaching
    // onOK or ending the dialog.
    dialog.setDefaultButton(&dialog.button);
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    dialog.edit.grab_focus();
    PressKey(dialog, GDK_KEY_Return);
    ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }));
    EXPECT_EQ(dialog.okCalls, 0);
    EXPECT_TRUE(dialog.responses.empty());
}

// Refuses digits, records every character it was asked about.
struct DigitFilter {
    std::u32string seen;
    // Returning false refuses the character. The flags argument is ignored here.
    bool operator()(gunichar character, unsigned /*flags*/) {
        seen += static_cast<char32_t>(character);
        return !g_unichar_isdigit(character);
    }
};

TEST(EditControl, RefusedTypedAndPastedCharactersAreDropped) {
    ProbeDialog dialog;
    DigitFilter filter;
    dialog.edit.characterFilter.connect([&](gunichar c, unsigned f) { return filter(c, f); });
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    dialog.edit.grab_focus();

    // Typing a, 1 and b: the filter is asked about all three, but only a and b reach the text.
    for (const guint key : {GDK_KEY_a, GDK_KEY_1, GDK_KEY_b}) {
        PressKey(dialog, key);
    }
    ASSERT_TRUE(PumpUntil([&] { return dialog.edit.get_text() == "ab"; }))
        << "text [" << dialog.edit.get_text() << "], filter saw " << filter.seen.size();
    EXPECT_EQ(filter.seen, U"a1b");

    // One refused character drops the whole paste.
    Gtk::Clipboard::get()->set_text("x9y");
    // Ctrl+V pastes "x9y". The filter is asked about the 9, so the text stays "ab".
    PressKey(dialog, GDK_KEY_v, GDK_CONTROL_MASK);
    // Waits for the filter to see the 9 as the sign that the paste was handled, because a refused
    // paste leaves no change of text to wait for.
    ASSERT_TRUE(PumpUntil([&] { return filter.seen.find(U'9') != std::u32string::npos; }));
    EXPECT_EQ(dialog.edit.get_text(), "ab");

    Gtk::Clipboard::get()->set_text("xy");
    // Shift+Insert is a second paste binding, and "xy" passes the filter, giving "abxy".
    PressKey(dialog, GDK_KEY_Insert, GDK_SHIFT_MASK);
    ASSERT_TRUE(PumpUntil([&] { return dialog.edit.get_text() == "abxy"; }))
        << dialog.edit.get_text();

    // Undo takes the paste back; a second undo redoes it.
    EXPECT_TRUE(dialog.edit.canUndo());
    PressKey(dialog, GDK_KEY_z, GDK_CONTROL_MASK);
    ASSERT_TRUE(PumpUntil([&] { return dialog.edit.get_text() == "ab"; }))
        << dialog.edit.get_text();
    // Alt+BackSpace, pressed after Ctrl+Z has taken the paste back, must bring the text back to
    // "abxy".
    PressKey(dialog, GDK_KEY_BackSpace, GDK_MOD1_MASK);
    ASSERT_TRUE(PumpUntil([&] { return dialog.edit.get_text() == "abxy"; }));
}

TEST(EditControl, ReturnPressedHandlerConsumesEnter) {
    ProbeDialog dialog;
    int returns = 0;
    dialog.edit.returnPressed.connect([&](Windows::EditControl&) {
        // Returning true consumes the Enter, so the dialog neither calls onOK nor responds.
        ++returns;
        return true;
    });
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    dialog.edit.grab_focus();
    PressKey(dialog, GDK_KEY_Return);
    ASSERT_TRUE(PumpUntil([&] { return returns == 1; }));
    EXPECT_EQ(dialog.okCalls, 0);
    EXPECT_TRUE(dialog.responses.empty());
}

TEST(EditControl, TextOperationsAndSignals) {
    ProbeDialog dialog;
    int changes = 0;
    int gained = 0;
    int lost = 0;
    dialog.edit.changed.connect([&](Windows::EditControl&) { ++changes; });
    dialog.edit.focusGained.connect([&](Windows::EditControl&) { ++gained; });
    dialog.edit.focusLost.connect([&](Windows::EditControl&) { ++lost; });
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));

    // getText(true) trims spaces and tabs at both ends, while getText(false) returns the text
    // exactly as set.
    dialog.edit.setText("  /home/alice/Dropbox \t");
    EXPECT_GT(changes, 0);
    EXPECT_EQ(dialog.edit.getText(true), "/home/alice/Dropbox");
    EXPECT_EQ(dialog.edit.getText(false), "  /home/alice/Dropbox \t");
    // Text set from code leaves nothing to undo.
    EXPECT_FALSE(dialog.edit.canUndo());
    // For whitespace only, hasText(true) reports no text, while hasText(false) still reports some.
    dialog.edit.setText(" \t ");
    EXPECT_FALSE(dialog.edit.hasText(true));
    EXPECT_TRUE(dialog.edit.hasText(false));

    dialog.edit.setText("token");
    // setFocus(true) selects the whole text, here 0 to 5 for "token". focusGained then arrives
    // through the event loop.
    dialog.edit.setFocus(true);
    int start = 0;
    int end = 0;
    ASSERT_TRUE(dialog.edit.get_selection_bounds(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 5);
    ASSERT_TRUE(PumpUntil([&] { return gained >= 1; }));
    // Moving the focus to the button must fire focusLost on the edit.
    dialog.button.grab_focus();
    ASSERT_TRUE(PumpUntil([&] { return lost >= 1; }));
}

TEST(PropertySheet, TabChangesAskThePagesAndARefusalKeepsThePage) {
    // A page whose onKillActive refuses when refuseLeaving is set, and otherwise defers to the
    // base class.
    class RefusingPage : public Windows::PropertyPage {
      public:
        using Windows::PropertyPage::PropertyPage;
        bool refuseLeaving = false;
        bool onKillActive() override {
            return !refuseLeaving && Windows::PropertyPage::onKillActive();
        }
    };
    std::vector<std::string> events;
    Gtk::Window window;
    Windows::PropertySheet sheet;
    RefusingPage results("Results");
    RefusingPage details("Details");
    for (RefusingPage* page : {&results, &details}) {
        page->activated.connect(
            [&](Windows::PropertyPage& p) { events.push_back("+" + p.caption()); });
        page->deactivated.connect(
            [&](Windows::PropertyPage& p) { events.push_back("-" + p.caption()); });
    }
    sheet.addPage(results);
    sheet.addPage(details);
    window.add(sheet);
    sheet.show();
    // Pages are not created until the sheet is shown inside a window that is shown. After that
    // both pages exist and the first one added is active.
    EXPECT_FALSE(results.isCreated());
    ASSERT_TRUE(ui_test::ShowAndWait(window));
    EXPECT_TRUE(results.isCreated());
    EXPECT_TRUE(details.isCreated());
    EXPECT_EQ(sheet.getActivePage(), &results);
    EXPECT_EQ(sheet.get_tab_label_text(details), "Details");

    events.clear();
    // Switching tabs deactivates the old page before it activates the new one.
    EXPECT_TRUE(sheet.setActivePage(1));
    EXPECT_EQ(events, (std::vector<std::string>{"-Results", "+Details"}));
    details.refuseLeaving = true;
    events.clear();
    // When the current page refuses to be left, setActivePage returns false, that page stays
    // active and neither signal fires.
    EXPECT_FALSE(sheet.setActivePage(0));
    EXPECT_EQ(sheet.getActivePage(), &details);
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

#ifndef NDEBUG
// A wrapper called from a thread other than the window thread stops the debug build at once.
TEST(WindowThreadDeathTest, ACallFromAnotherThreadIsReported) {
    // The threadsafe style runs the death test in a freshly started child process, which
    // GoogleTest advises when the statement creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Windows::EditControl edit;
    EXPECT_DEATH(
        {
            std::thread worker([&] { edit.setText("from a worker"); });
            worker.join();
        },
        "EditControl::setText: called outside the window thread");
}
#endif

}  // namespace
