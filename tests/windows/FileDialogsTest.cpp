// The file dialogs under Xvfb, answered through the test hook from inside their modal run.
#include <gtest/gtest.h>
#include <gtkmm/filechooserdialog.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/FileDialogs.h"
#include "gui/Gui.h"
#include "tests/support/TempDir.h"

using namespace testing_support;

namespace {

// Each test installs a FileDialogTestHook that receives the chooser once it is up. The hook
// records what it saw into a Seen and answers through response(). Each hook is a local, one per
// test or loop pass.
class FileDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test when there is no display; the sub folder is the target
        // of the browse and save cases.
        ASSERT_TRUE(Windows::EnsureGtk()) << "needs a display (scripts/with-test-session)";
        std::filesystem::create_directories(_dir.file("sub"));
    }

    // What the dialog looked like when it appeared.
    struct Seen {
        bool shown = false;
        std::string title;
        Gtk::FileChooserAction action = Gtk::FILE_CHOOSER_ACTION_OPEN;
        std::string folder;
        std::string name;
        bool overwriteConfirmation = false;
        std::vector<std::string> filters;
    };

    static void look(Gtk::FileChooserDialog& dialog, Seen& seen) {
        seen.shown = true;
        seen.title = dialog.get_title();
        seen.action = dialog.get_action();
        seen.folder = dialog.get_current_folder();
        // get_current_name is read only in SAVE mode, so name stays empty for the other actions.
        if (seen.action == Gtk::FILE_CHOOSER_ACTION_SAVE) {
            seen.name = dialog.get_current_name();
        }
        seen.overwriteConfirmation = dialog.get_do_overwrite_confirmation();
        for (const auto& filter : dialog.list_filters()) {
            seen.filters.push_back(filter->get_name());
        }
    }

    TempDir _dir;
};

TEST_F(FileDialogs, FolderBrowserOpensAtTheTypedFolderAndReturnsTheChoice) {
    Seen seen;
    const std::string chosen = _dir.file("sub");
    const Windows::FileDialogTestHook hook([&](Gtk::FileChooserDialog& dialog) {
        look(dialog, seen);
        // The chooser moves to a folder asynchronously: answer once it is there.
        dialog.signal_current_folder_changed().connect(
            [&dialog] { dialog.response(Gtk::RESPONSE_ACCEPT); });
        dialog.set_current_folder(chosen);
    });
    std::string path = _dir.path();
    std::string displayName;
    ASSERT_TRUE(Windows::BrowseForDirectory(path, nullptr, &displayName));
    EXPECT_EQ(seen.title, "Please select a directory");
    EXPECT_EQ(seen.action, Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // The starting folder equals the path passed in, so the dialog opened where the caller pointed
    // it.
    EXPECT_EQ(seen.folder, _dir.path());
    EXPECT_EQ(path, chosen);
    // displayName comes back as the same full path as the chosen folder.
    EXPECT_EQ(displayName, chosen);
}

TEST_F(FileDialogs, CancelLeavesThePathAlone) {
    // A missing start folder still shows the dialog, at some other folder. Cancel leaves either
    // starting path untouched.
    for (const std::string& start : {std::string("/no/such/folder"), _dir.path()}) {
        Seen seen;
        const Windows::FileDialogTestHook hook([&](Gtk::FileChooserDialog& dialog) {
            look(dialog, seen);
            dialog.response(Gtk::RESPONSE_CANCEL);
        });
        std::string path = start;
        EXPECT_FALSE(Windows::BrowseForDirectory(path, nullptr));
        EXPECT_TRUE(seen.shown) << start;
        EXPECT_NE(seen.folder, "/no/such/folder");
        EXPECT_EQ(path, start);
    }
}

TEST_F(FileDialogs, SaveDialogAsksBeforeOverwritingAndKeepsTheNameAsChosen) {
    Seen seen;
    const Windows::FileDialogTestHook hook([&](Gtk::FileChooserDialog& dialog) {
        look(dialog, seen);
        dialog.signal_current_folder_changed().connect([&dialog] {
            dialog.set_current_name("results");
            dialog.response(Gtk::RESPONSE_ACCEPT);
        });
        dialog.set_current_folder(_dir.path());
    });
    std::string path;
    // Labels and patterns alternate between '|' separators and the list ends with '||'; each label
    // becomes one filter name, in order.
    ASSERT_TRUE(Windows::BrowseForFile(path, "CSV files (*.csv)|*.csv|Text and all|*.txt;*||",
                                       nullptr, false, false, true, false));
    EXPECT_EQ(seen.action, Gtk::FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(seen.overwriteConfirmation);
    EXPECT_EQ(seen.filters, (std::vector<std::string>{"CSV files (*.csv)", "Text and all"}));
    EXPECT_EQ(path, _dir.file("results")) << "no extension added";
}

TEST_F(FileDialogs, SaveDialogStartsFromTheIncomingPath) {
    struct Case {
        std::string path;
        std::string folder;
        std::string name;
    };
    // A file path opens its folder with the file name filled in; a folder, with or without a
    // trailing slash, opens that folder with an empty name.
    for (const Case& c : {Case{_dir.file("sub/old.csv"), _dir.file("sub"), "old.csv"},
                          Case{_dir.file("sub") + "/", _dir.file("sub"), ""},
                          Case{_dir.file("sub"), _dir.file("sub"), ""}}) {
        Seen seen;
        const Windows::FileDialogTestHook hook([&](Gtk::FileChooserDialog& dialog) {
            look(dialog, seen);
            dialog.response(Gtk::RESPONSE_CANCEL);
        });
        std::string path = c.path;
        // Unlike the save call above, all flags are false here, and the checks below find no
        // overwrite confirmation and no filters.
        EXPECT_FALSE(Windows::BrowseForFile(path, nullptr, nullptr, false, false, false, false));
        EXPECT_EQ(seen.folder, c.folder) << c.path;
        EXPECT_EQ(seen.name, c.name) << c.path;
        EXPECT_FALSE(seen.overwriteConfirmation);
        EXPECT_TRUE(seen.filters.empty());
    }
}

}  // namespace
