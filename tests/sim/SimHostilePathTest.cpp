// Hostile paths against every file route: nothing outside the app folder may change, and each
// one is refused the way Dropbox refuses a malformed path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Every regular file under `root` with its contents, except those below `skip`.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (path.rfind(skip, 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            files[path] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            files[path] = ReadAll(path);
        } else {
            files[path] = "(directory)";
        }
    }
    return files;
}

class SimHostilePathTest : public testing::Test {
  protected:
    void SetUp() override {
        // Laid out as an attacker would aim: beside the simulator's root, another app's
        // folder, and a link inside the app folder that points out of the cloud.
        fs::create_directories(_outside + "/canary");
        WriteAll(_outside + "/canary/victim.txt", "precious");
        fs::create_directories(_other);
        WriteAll(_other + "/o.txt", "other app");
        fs::create_directories(_sim.cloudAppFolder());
        fs::create_directory_symlink(_outside + "/canary", _sim.cloudAppFolder() + "/link");
        fs::create_symlink(_outside + "/canary/victim.txt", _sim.cloudAppFolder() + "/file-link");
    }

    DropboxSimFixture _sim;
    // Four levels up from ROOT/cloud/Apps/Velmora: the directory that holds ROOT.
    std::string _outside = fs::weakly_canonical(_sim.cloudAppFolder() + "/../../../..").string();
    std::string _other = _sim.cloudAppFolder() + "/../Other";
};

}  // namespace

TEST_F(SimHostilePathTest, NothingOutsideTheAppFolderChanges) {
    const std::string appFolder = fs::weakly_canonical(_sim.cloudAppFolder()).string();
    const auto before = Snapshot(_outside, appFolder);
    // JSON text as the attacker sends it; \u0000 is a NUL inside the name.
    const std::vector<std::string> paths = {
        "/../../../../canary/victim.txt",
        "/../Other/o.txt",
        "/a/../../Other/o.txt",
        "/./x.txt",
        "/x/.",
        "/..",
        "/a//b.txt",
        "/pwn\\u0000.txt",
        "/link/victim.txt",
        "/link/new.txt",
        "/LINK/victim.txt",
        "/link",
        "/file-link",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string argument = "{\"path\": \"" + path + "\", \"mode\": \"overwrite\"}";
        const Reply upload = Upload(_sim, argument, "clobbered");
        EXPECT_EQ(upload.status, 409) << upload.body;
        EXPECT_EQ(upload.body.rfind(R"({"error_summary": "path/malformed_path/)", 0), 0U)
            << upload.body;

        const Reply metadata = Rpc(_sim, "files/get_metadata", "{\"path\": \"" + path + "\"}");
        EXPECT_EQ(metadata.status, 409) << metadata.body;
        EXPECT_EQ(metadata.body.rfind(R"({"error_summary": "path/malformed_path/)", 0), 0U)
            << metadata.body;

        const Reply deleted = Rpc(_sim, "files/delete_v2", "{\"path\": \"" + path + "\"}");
        EXPECT_EQ(deleted.status, 409) << deleted.body;
        EXPECT_EQ(deleted.body.rfind(R"({"error_summary": "path_lookup/malformed_path/)", 0), 0U)
            << deleted.body;

        // A listing changes nothing, but must not show what lies outside either.
        const Reply listed = Rpc(_sim, "files/list_folder", "{\"path\": \"" + path + "\"}");
        EXPECT_EQ(listed.status, 409) << listed.body;
        EXPECT_EQ(listed.body.rfind(R"({"error_summary": "path/malformed_path/)", 0), 0U)
            << listed.body;
    }
    EXPECT_EQ(Snapshot(_outside, appFolder), before);
    EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/pwn"));
    EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/x.txt"));
}

TEST_F(SimHostilePathTest, ForgedListCursorsStayInTheAppFolder) {
    // The simulator's cursors are hex-encoded JSON: an attacker can write one.
    auto hex = [](const std::string& text) {
        std::string out;
        char pair[3];
        for (const char c : text) {
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
            out += pair;
        }
        return out;
    };
    for (const char* path : {"/../../../../canary", "/..", "/link", "/LINK", "canary"}) {
        SCOPED_TRACE(path);
        const std::string cursor =
            hex(std::string(R"({"path": ")") + path + R"(", "offset": 0, "limit": 10})");
        const Reply listed =
            Rpc(_sim, "files/list_folder/continue", R"({"cursor": ")" + cursor + R"("})");
        EXPECT_TRUE(listed.status == 400 || listed.status == 409) << listed.status;
        EXPECT_EQ(listed.body.find("victim"), std::string::npos) << listed.body;
    }
    // A cursor the simulator wrote still works.
    const Reply first = Rpc(_sim, "files/list_folder", R"({"path": ""})");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string cursor = Json::parse(first.body)["cursor"];
    EXPECT_EQ(Rpc(_sim, "files/list_folder/continue", R"({"cursor": ")" + cursor + R"("})").status,
              200);
}

TEST_F(SimHostilePathTest, OrdinaryNamesStillWork) {
    // Dots inside names are fine; only whole "." and ".." components are refused.
    for (const char* path : {"/..hidden", "/a..b/c.txt", "/.config"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Upload(_sim, std::string("{\"path\": \"") + path + "\"}", "ok").status, 200);
        EXPECT_EQ(
            Rpc(_sim, "files/get_metadata", std::string("{\"path\": \"") + path + "\"}").status,
            200);
    }
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/a..b/c.txt"), "ok");
}

TEST_F(SimHostilePathTest, FileSystemErrorsGetDropboxsWriteErrors) {
    // A name the file system cannot hold; a long name it can hold still works.
    const Reply tooLong = Upload(_sim, "{\"path\": \"/" + std::string(300, 'n') + ".txt\"}", "x");
    EXPECT_EQ(tooLong.status, 409);
    EXPECT_EQ(tooLong.body.rfind(R"({"error_summary": "path/malformed_path/)", 0), 0U)
        << tooLong.body;
    const std::string longest(250, 'l');
    EXPECT_EQ(Upload(_sim, "{\"path\": \"/" + longest + "\"}", "x").status, 200);
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/" + longest), "x");
}
