// The main window driven by real key presses, pointer clicks and close requests through the
// X server: what Enter, Escape and the close box do, idle and during a run.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/ApplicationName.h"
#include "gui/Gui.h"
#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/VelmoraDialog.h"

using testing_support::TempDir;
using Velmora::Dialog;

namespace {

constexpr int kNoResponse = 1;

class DialogInputTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Windows::EnsureGtk()) {
            GTEST_SKIP() << "no display";
        }
        SetApplicationName("Velmora");
        g_setenv("XDG_CONFIG_HOME", _config.path().c_str(), TRUE);
        _dialog = std::make_unique<Dialog>();
        _dialog->signal_response().connect([this](int id) { _response = id; });
        _dialog->startTest().connect([this](Velmora::MainWindow&, const char*, const char*) {
            ++_starts;
            if (_duringRun) {
                _duringRun();
            }
        });
        _dialog->interruptTest().connect([this](Velmora::MainWindow&) {
            ++_interrupts;
            _dialog->onTestInterrupting();
        });
        ASSERT_TRUE(ui_test::ShowAndWait(*_dialog));
    }
    void TearDown() override { _dialog.reset(); }

    void fillIn(const std::string& folder, const std::string& token) {
        _dialog->dropboxFolderEdit().setText(folder);
        _dialog->accessTokenEdit().setText(token);
    }
    // A key press through the server, then the window's handling of it.
    void press(guint keyval) {
        ui_test::PressKey(*_dialog, keyval);
        ui_test::PumpUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
    }

    TempDir _config;
    TempDir _dropbox;
    std::unique_ptr<Dialog> _dialog;
    int _response = kNoResponse;
    int _starts = 0;
    int _interrupts = 0;
    int _tokenRequests = 0;
    // What the controller does while the run lasts, inside the start request.
    std::function<void()> _duringRun;
};

struct EnterCase {
    const char* name;
    bool inTokenField;
    bool goodInputs;
};

void PrintTo(const EnterCase& c, std::ostream* out) {
    *out << c.name;
}

class EnterInAField : public DialogInputTest, public testing::WithParamInterface<EnterCase> {};

}  // namespace

TEST_P(EnterInAField, StartsTheTestAndNeverClosesTheWindow) {
    const EnterCase& c = GetParam();
    fillIn(c.goodInputs ? _dropbox.path() : "", "sl.EnterToken0123456789abcdefghijklmnopq");
    Windows::EditControl& field =
        c.inTokenField ? _dialog->accessTokenEdit() : _dialog->dropboxFolderEdit();
    field.setFocus(false);
    press(GDK_KEY_Return);
    EXPECT_EQ(_response, kNoResponse);
    EXPECT_TRUE(_dialog->get_visible());
    EXPECT_EQ(_starts, c.goodInputs ? 1 : 0);
    // Bad input gets the Start button's balloon at the folder field.
    EXPECT_EQ(_dialog->balloon() != nullptr, !c.goodInputs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnterInAField,
    testing::Values(EnterCase{.name = "FolderField", .inTokenField = false, .goodInputs = true},
                    EnterCase{.name = "TokenField", .inTokenField = true, .goodInputs = true},
                    EnterCase{
                        .name = "FolderFieldEmpty", .inTokenField = false, .goodInputs = false}),
    [](const testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

TEST_F(DialogInputTest, EscapeKeepsTheWindowAndClosesTheBalloon) {
    fillIn("", "");
    press(GDK_KEY_Return);  // a balloon about the missing folder
    ASSERT_NE(_dialog->balloon(), nullptr);
    press(GDK_KEY_Escape);
    EXPECT_EQ(_dialog->balloon(), nullptr);
    press(GDK_KEY_Escape);
    EXPECT_EQ(_response, kNoResponse);
    EXPECT_TRUE(_dialog->get_visible());
}

TEST_F(DialogInputTest, CloseBoxClosesAnIdleWindow) {
    ui_test::SendCloseRequest(*_dialog);
    EXPECT_TRUE(ui_test::PumpUntil([this] { return _response != kNoResponse; }));
    EXPECT_EQ(_response, Gtk::RESPONSE_CANCEL);
}

// As the controller runs it: the start request lasts as long as the run, with the window's
// events flowing; the run ends interrupted once the interrupt was asked for.
TEST_F(DialogInputTest, CloseBoxDuringARunInterruptsItAndClosesWhenItHasEnded) {
    fillIn(_dropbox.path(), "sl.CloseToken0123456789abcdefghijklmnopq");
    bool closedDuringRun = true;
    _duringRun = [this, &closedDuringRun] {
        _dialog->onTestStarted();
        ui_test::SendCloseRequest(*_dialog);
        ui_test::PumpUntil([this] { return _interrupts > 0; });
        // Give a wrongly early close the chance to happen.
        ui_test::PumpUntil([] { return false; }, 300);
        closedDuringRun = _response != kNoResponse;
        _dialog->onTestInterrupted();
    };
    press(GDK_KEY_Return);
    EXPECT_EQ(_starts, 1);
    EXPECT_EQ(_interrupts, 1);
    EXPECT_FALSE(closedDuringRun);
    EXPECT_TRUE(ui_test::PumpUntil([this] { return _response != kNoResponse; }));
    EXPECT_EQ(_response, Gtk::RESPONSE_CANCEL);
}

// The keyboard stays with the run: on Interrupt while it lasts, back on Start afterwards.
TEST_F(DialogInputTest, FocusMovesToInterruptForTheRunAndBackToStart) {
    fillIn(_dropbox.path(), "sl.FocusToken0123456789abcdefghijklmnopq");
    bool interruptFocused = false;
    _duringRun = [&] {
        _dialog->onTestStarted();
        ui_test::PumpUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
        interruptFocused = _dialog->interruptButton().has_focus();
        // Space presses the focused button: Interrupt.
        ui_test::PressKey(*_dialog, GDK_KEY_space);
        ui_test::PumpUntil([this] { return _interrupts > 0; });
        _dialog->onTestInterrupted();
    };
    press(GDK_KEY_Return);
    ASSERT_EQ(_starts, 1);
    EXPECT_TRUE(interruptFocused);
    EXPECT_EQ(_interrupts, 1);
    EXPECT_TRUE(_dialog->startTestButton().has_focus());
    _duringRun = nullptr;
    press(GDK_KEY_space);
    EXPECT_EQ(_starts, 2);
}

struct MnemonicCase {
    const char* name;
    guint key;
    // What the key reaches: a field takes the focus, a button is pressed.
    std::function<bool(Dialog&, int starts)> reached;
};

void PrintTo(const MnemonicCase& c, std::ostream* out) {
    *out << c.name;
}

class Mnemonics : public DialogInputTest, public testing::WithParamInterface<MnemonicCase> {};

TEST_P(Mnemonics, AltWithTheUnderlinedLetterReachesTheControl) {
    const MnemonicCase& c = GetParam();
    fillIn(_dropbox.path(), "sl.MnemonicToken0123456789abcdefghijklm");
    _dialog->getAccessToken().connect([this](Velmora::MainWindow&) { ++_tokenRequests; });
    _dialog->browseButton().grab_focus();
    ui_test::PressKey(*_dialog, c.key, GDK_MOD1_MASK);
    // A button pressed from the keyboard shows itself pressed a moment before it acts.
    EXPECT_TRUE(ui_test::PumpUntil(
        [&] { return c.reached(*_dialog, _starts + 10 * _tokenRequests); }, 5000));
    EXPECT_EQ(_response, kNoResponse);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mnemonics,
    testing::Values(
        MnemonicCase{"FolderField", GDK_KEY_f,
                     [](Dialog& d, int) { return d.dropboxFolderEdit().has_focus(); }},
        MnemonicCase{"TokenField", GDK_KEY_t,
                     [](Dialog& d, int) { return d.accessTokenEdit().has_focus(); }},
        MnemonicCase{"StartTest", GDK_KEY_s, [](Dialog&, int pressed) { return pressed == 1; }},
        MnemonicCase{"GetToken", GDK_KEY_g, [](Dialog&, int pressed) { return pressed == 10; }}),
    [](const testing::TestParamInfo<MnemonicCase>& info) { return std::string(info.param.name); });
