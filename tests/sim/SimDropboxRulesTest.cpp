// The finer rules of Dropbox's file routes that clients trip over: header-safe upload
// arguments, strict_conflict, delete_v2's parent_rev and get_metadata's include_deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

class SimDropboxRulesTest : public testing::Test {
  protected:
    // Parses leniently. A body that is not a JSON object, such as the plain-text 400 replies,
    // yields an empty string. rfind(prefix, 0) on that string gives npos, so the prefix checks
    // fail instead of throwing.
    std::string summary(const Reply& reply) const {
        const Json body = Json::parse(reply.body, nullptr, false);
        return body.is_object() ? body.value("error_summary", std::string()) : std::string();
    }
    // gtest builds a new fixture for each TEST_F, so every test starts with its own simulator and
    // an empty app folder.
    DropboxSimFixture _sim;
};

}  // namespace

TEST_F(SimDropboxRulesTest, UploadArgumentMustBeHeaderSafe) {
    // "é" as raw UTF-8 bytes: a client that forgot the \uXXXX escaping.
    const Reply raw = Upload(_sim, "{\"path\": \"/caf\xC3\xA9.txt\"}", "x");
    // The argument travels in an HTTP header, so raw non-ASCII bytes are refused with 400 and an
    // exact plain-text body, not a JSON error.
    EXPECT_EQ(raw.status, 400);
    EXPECT_EQ(raw.body,
              "Error in call to API function \"files/upload\": HTTP header \"Dropbox-API-Arg\": "
              "could not decode input as JSON");
    // A 0x7F byte is also refused, even though it is ASCII.
    const Reply del = Upload(_sim, "{\"path\": \"/a\x7F.txt\"}", "x");
    EXPECT_EQ(del.status, 400) << del.body;
    // Neither refused upload may have written anything.
    EXPECT_TRUE(std::filesystem::is_empty(_sim.cloudAppFolder()));

    const Reply escaped = Upload(_sim, R"({"path": "/caf\u00e9.txt"})", "x");
    ASSERT_EQ(escaped.status, 200) << escaped.body;
    EXPECT_EQ(Json::parse(escaped.body)["name"], "caf\xC3\xA9.txt");
}

TEST_F(SimDropboxRulesTest, StrictConflictCountsIdenticalContents) {
    const Reply first = Upload(_sim, R"({"path": "/s.txt"})", "same");
    ASSERT_EQ(first.status, 200);
    const std::string rev = Json::parse(first.body)["rev"];

    // In plain add mode, uploading identical contents is not a conflict. The reply carries the
    // unchanged rev, which shows nothing new was written.
    const Reply lenient = Upload(_sim, R"({"path": "/s.txt", "mode": "add"})", "same");
    ASSERT_EQ(lenient.status, 200);
    EXPECT_EQ(Json::parse(lenient.body)["rev"], rev) << "identical contents: nothing written";

    // strict_conflict turns that same no-op into a conflict, with an error_summary beginning
    // "path/conflict/file/".
    const Reply strictAdd =
        Upload(_sim, R"({"path": "/s.txt", "mode": "add", "strict_conflict": true})", "same");
    EXPECT_EQ(strictAdd.status, 409);
    EXPECT_EQ(summary(strictAdd).rfind("path/conflict/file/", 0), 0U) << strictAdd.body;

    // The update rev here differs from the file's current rev, so even identical contents conflict
    // under strict_conflict.
    const Reply strictStale = Upload(
        _sim,
        R"({"path": "/s.txt", "mode": {".tag": "update", "update": "000000001000000"}, "strict_conflict": true})",
        "same");
    EXPECT_EQ(strictStale.status, 409);
    EXPECT_EQ(summary(strictStale).rfind("path/conflict/file/", 0), 0U) << strictStale.body;

    // With the current rev spliced into the raw strings, the strict update succeeds and the stored
    // contents stay "same".
    const Reply strictCurrent =
        Upload(_sim,
               R"({"path": "/s.txt", "mode": {".tag": "update", "update": ")" + rev +
                   R"("}, "strict_conflict": true})",
               "same");
    EXPECT_EQ(strictCurrent.status, 200) << strictCurrent.body;
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/s.txt"), "same");
}

TEST_F(SimDropboxRulesTest, DeleteHonoursParentRev) {
    const Reply upload = Upload(_sim, R"({"path": "/d/keep.txt"})", "data");
    ASSERT_EQ(upload.status, 200);
    const std::string rev = Json::parse(upload.body)["rev"];

    // A parent_rev that does not match the file's rev refuses the delete with a path_write
    // conflict and leaves the file in place.
    const Reply stale =
        Rpc(_sim, "files/delete_v2", R"({"path": "/d/keep.txt", "parent_rev": "000000009000000"})");
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(summary(stale).rfind("path_write/conflict/file/", 0), 0U) << stale.body;
    EXPECT_TRUE(std::filesystem::exists(_sim.cloudAppFolder() + "/d/keep.txt"));

    // parent_rev on a folder is refused as a folder conflict, even when it carries the rev of a
    // file inside, and nothing is removed.
    const Reply folder =
        Rpc(_sim, "files/delete_v2", R"({"path": "/d", "parent_rev": ")" + rev + "\"}");
    EXPECT_EQ(folder.status, 409);
    EXPECT_EQ(summary(folder).rfind("path_write/conflict/folder/", 0), 0U) << folder.body;
    EXPECT_TRUE(std::filesystem::exists(_sim.cloudAppFolder() + "/d/keep.txt"));

    // The path differs in case yet matches, so delete_v2 looks paths up case-insensitively. The
    // reply's metadata carries the deleted file's rev.
    const Reply current =
        Rpc(_sim, "files/delete_v2", R"({"path": "/D/KEEP.txt", "parent_rev": ")" + rev + "\"}");
    ASSERT_EQ(current.status, 200) << current.body;
    EXPECT_EQ(Json::parse(current.body)["metadata"]["rev"], rev);
    EXPECT_FALSE(std::filesystem::exists(_sim.cloudAppFolder() + "/d/keep.txt"));
}

TEST_F(SimDropboxRulesTest, MetadataOfDeletedItemsOnlyWithIncludeDeleted) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Gone/Inner.txt"})", "x").status, 200);
    // The folder is deleted through a lowercase path, which takes its child with it.
    ASSERT_EQ(Rpc(_sim, "files/delete_v2", R"({"path": "/gone"})").status, 200);

    // Each pair holds a requested path and its expected path_lower. The second pair shows that a
    // child of a deleted folder also reports as deleted, whatever case the request uses.
    const std::pair<const char*, const char*> cases[] = {{"/gone", "/gone"},
                                                         {"/GONE/inner.TXT", "/gone/inner.txt"}};
    for (const auto& [path, lower] : cases) {
        SCOPED_TRACE(path);
        // Left without its closing brace so that both requests below can append their own ending.
        const std::string argument = std::string(R"({"path": ")") + path + "\"";
        const Reply plain = Rpc(_sim, "files/get_metadata", argument + "}");
        EXPECT_EQ(plain.status, 409);
        EXPECT_EQ(summary(plain).rfind("path/not_found/", 0), 0U) << plain.body;
        const Reply withDeleted =
            Rpc(_sim, "files/get_metadata", argument + R"(, "include_deleted": true})");
        ASSERT_EQ(withDeleted.status, 200) << withDeleted.body;
        const Json meta = Json::parse(withDeleted.body);
        EXPECT_EQ(meta[".tag"], "deleted");
        EXPECT_EQ(meta["path_lower"], lower);
    }
    // The exact body shows that a deleted entry keeps the casing of its upload in name and
    // path_display, and carries no rev or size.
    const Reply inner =
        Rpc(_sim, "files/get_metadata", R"({"path": "/gone/inner.txt", "include_deleted": true})");
    EXPECT_EQ(inner.body,
              R"({".tag": "deleted", "name": "Inner.txt", "path_lower": "/gone/inner.txt", )"
              R"("path_display": "/Gone/Inner.txt"})");

    // include_deleted does not invent metadata for a path that never existed; the reply is still
    // 409.
    const Reply never =
        Rpc(_sim, "files/get_metadata", R"({"path": "/never", "include_deleted": true})");
    EXPECT_EQ(never.status, 409);

    // Uploaded again, it is a file once more.
    ASSERT_EQ(Upload(_sim, R"({"path": "/gone/inner.txt"})", "y").status, 200);
    // A fresh upload replaces the deleted marker, so include_deleted now reports a plain file.
    const Reply back =
        Rpc(_sim, "files/get_metadata", R"({"path": "/gone/inner.txt", "include_deleted": true})");
    ASSERT_EQ(back.status, 200);
    EXPECT_EQ(Json::parse(back.body)[".tag"], "file");
}
