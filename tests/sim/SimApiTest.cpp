/*
 * Drives the Dropbox simulator over HTTP through the Call, Rpc and Upload helpers. It checks each
 * answer's status, exact error text, key order and the files written under cloudAppFolder.
 * SimApiTest gives every test its own DropboxSimFixture member. SimErrorTest shares one fixture
 * across all its parameter cases, created in SetUpTestSuite and deleted in TearDownTestSuite. The
 * fixture's control calls add or expire tokens, arm faults, and read or clear the request log, and
 * each effect is checked through the requests that follow.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/Error.h"
#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

// Hashes bytes with SHA-256 and writes each of the 32 digest bytes as two lowercase hex digits.
// Each snprintf of size 3 writes two digits plus a terminator, and the final terminator lands in
// the 65th char, so hex ends as a 64-character C string.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        std::snprintf(hex + static_cast<std::ptrdiff_t>(2) * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// Json is nlohmann::ordered_json, so items() yields keys in the order the reply listed them.
// Comparing Keys therefore checks the simulator's key order as well as which keys are present.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// gtest constructs a new fixture object for every test, so each TEST_F starts with its own
// simulator rather than one shared with other tests.
class SimApiTest : public testing::Test {
  protected:
    DropboxSimFixture _sim;
};

}  // namespace

// Folders in the path that do not exist yet are created by the upload itself. The reply must carry
// exactly these metadata keys, in this order.
TEST_F(SimApiTest, UploadAnswersFileMetadataAndWritesTheFile) {
    const Reply reply = Upload(_sim, R"({"path": "/Test_1/Sub/Hello.txt"})", "hello");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json meta = Json::parse(reply.body);
    EXPECT_EQ(Keys(meta), (std::vector<std::string>{"name", "path_lower", "path_display", "id",
                                                    "client_modified", "server_modified", "rev",
                                                    "size", "is_downloadable", "content_hash"}));
    EXPECT_EQ(meta["name"], "Hello.txt");
    // path_lower lowercases every component, while path_display keeps the case as it was sent.
    EXPECT_EQ(meta["path_lower"], "/test_1/sub/hello.txt");
    EXPECT_EQ(meta["path_display"], "/Test_1/Sub/Hello.txt");
    EXPECT_EQ(meta["size"], 5);
    // rfind with position 0 is a starts-with test: the id must begin with "id:".
    EXPECT_EQ(meta["id"].get<std::string>().rfind("id:", 0), 0U);
    // server_modified is UTC to the second with a trailing Z, with no fractional seconds and no
    // offset.
    EXPECT_TRUE(std::regex_match(meta["server_modified"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // One block: SHA-256 of the block's SHA-256.
    unsigned char block[SHA256_DIGEST_LENGTH];
    // Five bytes fit in one block, so content_hash is SHA-256 of that block's raw 32-byte digest,
    // not of its hex form.
    SHA256(reinterpret_cast<const unsigned char*>("hello"), 5, block);
    EXPECT_EQ(meta["content_hash"],
              Sha256Hex(std::string(reinterpret_cast<const char*>(block), sizeof block)));
    // The file lands on disk under the app folder with the case of the path that was sent.
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/Test_1/Sub/Hello.txt"), "hello");
    // The raw body must use ", " and ": " between items, which a compact dump without spaces would
    // not produce.
    EXPECT_NE(reply.body.find("\", \"path_lower\": \""), std::string::npos)
        << "Dropbox's separators";
}

// Each step builds on the file left by the previous one, so the order of these uploads matters.
TEST_F(SimApiTest, UploadModesAndConflicts) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/f.txt"})", "one").status, 200);
    // Same contents: no conflict, nothing written.
    EXPECT_EQ(Upload(_sim, R"({"path": "/F.TXT"})", "one").status, 200);
    // Mode add with different contents at an existing path is a conflict. The reply is 409, and
    // the file on disk keeps "one".
    const Reply conflict = Upload(_sim, R"({"path": "/f.txt", "mode": "add"})", "two");
    EXPECT_EQ(conflict.status, 409);
    const Json error = Json::parse(conflict.body);
    EXPECT_EQ(error["error_summary"].get<std::string>().rfind("path/conflict/file/", 0), 0U);
    EXPECT_EQ(error["error"]["reason"]["conflict"][".tag"], "file");
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/f.txt"), "one");

    // With autorename the new contents go to the next free name, f (1).txt, instead of
    // conflicting.
    const Reply renamed = Upload(_sim, R"({"path": "/f.txt", "autorename": true})", "two");
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(Json::parse(renamed.body)["name"], "f (1).txt");

    const Reply overwritten = Upload(_sim, R"({"path": "/f.txt", "mode": "overwrite"})", "three");
    ASSERT_EQ(overwritten.status, 200);
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/f.txt"), "three");
    // The rev of the overwritten file is the only value a following update mode may name.
    const std::string rev = Json::parse(overwritten.body)["rev"];
    // Update with a rev that is not the file's current one is refused with 409. The same call with
    // the current rev is accepted.
    EXPECT_EQ(
        Upload(_sim, R"({"path": "/f.txt", "mode": {".tag": "update", "update": "000000000"}})",
               "four")
            .status,
        409);
    EXPECT_EQ(
        Upload(_sim,
               R"({"path": "/f.txt", "mode": {".tag": "update", "update": ")" + rev + R"("}})",
               "four")
            .status,
        200);
    // Confirms /dir/x is absent before /dir is made directly on disk, so the folder that follows
    // exists only through the filesystem.
    ASSERT_EQ(Rpc(_sim, "files/get_metadata", R"({"path": "/dir/x"})").status, 409);
    std::filesystem::create_directories(_sim.cloudAppFolder() + "/dir");
    // Uploading onto a path that is a folder on disk conflicts with the folder tag instead of
    // replacing it.
    const Reply folder = Upload(_sim, R"({"path": "/dir"})", "x");
    EXPECT_EQ(folder.status, 409);
    EXPECT_EQ(Json::parse(folder.body)["error_summary"].get<std::string>().rfind(
                  "path/conflict/folder/", 0),
              0U);
}

TEST_F(SimApiTest, MetadataAndDeleteFindPathsIgnoringCase) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test_A/File.txt"})", "x").status, 200);
    // The lowercase path still finds Test_A, and the reply names the folder with the case it has
    // on disk.
    const Reply folder = Rpc(_sim, "files/get_metadata", R"({"path": "/test_a"})");
    ASSERT_EQ(folder.status, 200);
    // The folder reply must start with .tag, then name, then path_lower, byte for byte.
    EXPECT_EQ(
        folder.body.rfind(R"({".tag": "folder", "name": "Test_A", "path_lower": "/test_a", )", 0),
        0U)
        << folder.body;
    // Mixed case in every component still finds the file, and path_display keeps the case it was
    // uploaded with.
    const Reply file = Rpc(_sim, "files/get_metadata", R"({"path": "/TEST_A/file.TXT"})");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(Json::parse(file.body)[".tag"], "file");
    EXPECT_EQ(Json::parse(file.body)["path_display"], "/Test_A/File.txt");

    // Deleting by the lowercase path removes the folder stored as Test_A, together with its
    // contents.
    const Reply deleted = Rpc(_sim, "files/delete_v2", R"({"path": "/test_a"})");
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(Json::parse(deleted.body)["metadata"][".tag"], "folder");
    EXPECT_FALSE(std::filesystem::exists(_sim.cloudAppFolder() + "/Test_A"));
}

// Three root entries are made: the folders Test_B and Test_A and the file a.txt.
TEST_F(SimApiTest, ListFolderAnswersEntriesPageByPage) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test_B/f.txt"})", "f").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/a.txt"})", "abc").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test_A/x.txt"})", "x").status, 200);

    // Pages of two, in name order, until has_more is false.
    std::vector<Json> entries;
    Reply page = Rpc(_sim, "files/list_folder", R"({"path": "", "limit": 2})");
    std::vector<std::size_t> pageSizes;
    // The bound of 5 stops the loop if has_more never turns false, while the pageSizes check below
    // still fails.
    for (int pages = 0; pages < 5; ++pages) {
        ASSERT_EQ(page.status, 200) << page.body;
        const Json result = Json::parse(page.body);
        EXPECT_EQ(Keys(result), (std::vector<std::string>{"entries", "cursor", "has_more"}));
        pageSizes.push_back(result["entries"].size());
        entries.insert(entries.end(), result["entries"].begin(), result["entries"].end());
        if (!result["has_more"].get<bool>()) {
            break;
        }
        // Each following page is requested with the cursor from the page before it.
        page = Rpc(_sim, "files/list_folder/continue", Json{{"cursor", result["cursor"]}}.dump());
    }
    // Three entries with a limit of 2 come as a page of 2 and then a page of 1.
    EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 1}));
    ASSERT_EQ(entries.size(), 3U);
    // The two folders come first, then the file.
    EXPECT_EQ(entries[0][".tag"], "folder");
    EXPECT_EQ(entries[0]["path_display"], "/Test_A");
    // A folder entry has exactly these five keys, with no size, rev or content_hash.
    EXPECT_EQ(Keys(entries[1]),
              (std::vector<std::string>{".tag", "name", "path_lower", "path_display", "id"}));
    EXPECT_EQ(entries[1]["name"], "Test_B");
    EXPECT_EQ(entries[2][".tag"], "file");
    EXPECT_EQ(entries[2]["path_lower"], "/a.txt");
    EXPECT_EQ(entries[2]["size"], 3);
    // The same ids as get_metadata gives.
    const Json meta = Json::parse(Rpc(_sim, "files/get_metadata", R"({"path": "/a.txt"})").body);
    // list_folder and get_metadata must agree on ids, so an id taken from either one names the
    // same file.
    EXPECT_EQ(entries[2]["id"], meta["id"]);

    // A subfolder, found ignoring letter case; without a limit, one page.
    page = Rpc(_sim, "files/list_folder", R"({"path": "/test_b"})");
    ASSERT_EQ(page.status, 200) << page.body;
    const Json sub = Json::parse(page.body);
    // Only direct children are listed, and without a limit the whole folder comes on one page.
    ASSERT_EQ(sub["entries"].size(), 1U);
    EXPECT_EQ(sub["entries"][0]["path_display"], "/Test_B/f.txt");
    EXPECT_FALSE(sub["has_more"].get<bool>());

    // Listing a file rather than a folder gives 409 with this exact not_folder body.
    const Reply file = Rpc(_sim, "files/list_folder", R"({"path": "/a.txt"})");
    EXPECT_EQ(file.status, 409);
    EXPECT_EQ(
        file.body,
        R"({"error_summary": "path/not_folder/..", "error": {".tag": "path", "path": {".tag": "not_folder"}}})");
}

TEST_F(SimApiTest, ACursorSkipsNothingThatStillExists) {
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt"}) {
        ASSERT_EQ(Upload(_sim, Json{{"path", std::string("/Paged/") + name}}.dump(), "x").status,
                  200);
    }
    // A limit of 1 returns f1.txt alone together with a cursor for the rest.
    const Reply first = Rpc(_sim, "files/list_folder", R"({"path": "/Paged", "limit": 1})");
    ASSERT_EQ(first.status, 200) << first.body;
    const Json page = Json::parse(first.body);
    ASSERT_EQ(page["entries"].size(), 1U);
    EXPECT_EQ(page["entries"][0]["name"], "f1.txt");
    // The entry already returned is deleted before the cursor is used.
    ASSERT_EQ(Rpc(_sim, "files/delete_v2", R"({"path": "/Paged/f1.txt"})").status, 200);

    std::vector<std::string> names;
    Json cursor = page["cursor"];
    for (int pages = 0; pages < 5; ++pages) {
        const Reply next = Rpc(_sim, "files/list_folder/continue", Json{{"cursor", cursor}}.dump());
        ASSERT_EQ(next.status, 200) << next.body;
        const Json result = Json::parse(next.body);
        for (const Json& entry : result["entries"]) {
            names.push_back(entry["name"].get<std::string>());
        }
        cursor = result["cursor"];
        if (!result["has_more"].get<bool>()) {
            break;
        }
    }
    // After f1.txt is deleted, f2.txt moves to index 0. Resuming at index 1 of the shrunken folder
    // would start at f3.txt and skip f2.txt, so these names show the listing resumes after f1.txt
    // instead.
    EXPECT_EQ(names, (std::vector<std::string>{"f2.txt", "f3.txt"}));
}

TEST_F(SimApiTest, ACursorForADeletedFolderAnswersReset) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Gone/a.txt"})", "a").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Gone/b.txt"})", "b").status, 200);
    const Reply first = Rpc(_sim, "files/list_folder", R"({"path": "/Gone", "limit": 1})");
    ASSERT_EQ(first.status, 200) << first.body;
    // Deleting the whole folder makes the cursor taken from the first page point at nothing.
    ASSERT_EQ(Rpc(_sim, "files/delete_v2", R"({"path": "/Gone"})").status, 200);
    const Reply next = Rpc(_sim, "files/list_folder/continue",
                           Json{{"cursor", Json::parse(first.body)["cursor"]}}.dump());
    EXPECT_EQ(next.status, 409);
    // Clients match a summary by its start: the simulator varies the dots after it.
    const Json answer = Json::parse(next.body);
    EXPECT_EQ(answer["error_summary"].get<std::string>().rfind("reset/", 0), 0U) << next.body;
    EXPECT_EQ(answer["error"][".tag"], "reset") << next.body;
}

TEST_F(SimApiTest, ControlValuesOutOfRangeAreRefused) {
    // Rejected lifetimes: one too large, zero, a negative, a fraction, and a number sent as a
    // string. Each must give 400 with a message that starts "lifetime must be".
    for (const char* lifetime : {"1e12", "0", "-5", "1.5", "\"60\""}) {
        std::string reply;
        EXPECT_EQ(
            _sim.control("token/add",
                         std::string(R"({"token": "sl.extra", "lifetime": )") + lifetime + "}",
                         &reply),
            400)
            << lifetime;
        EXPECT_NE(reply.find("lifetime must be"), std::string::npos) << reply;
    }
    // A valid lifetime of 60 is accepted.
    EXPECT_EQ(_sim.control("token/add", R"({"token": "sl.extra", "lifetime": 60})"), 200);
    // The added token authenticates, because the lookup reaches the path check and answers 409
    // rather than 401.
    EXPECT_EQ(Rpc(_sim, "files/get_metadata", R"({"path": "/x"})", "sl.extra").status, 409);
}

// One parameter row of SimErrorTest: the request to send and the exact answer expected.
struct ErrorCase {
    const char* name;
    const char* route;
    const char* contentType;
    const char* authorization;  // "" means none; "$" means the fixture's token
    const char* argument;       // Dropbox-API-Arg for uploads, body for the others
    // The exact HTTP status expected.
    int status;
    const char* body;  // exact
};

// One simulator serves every case, so no case may leave state that a later case would meet.
class SimErrorTest : public testing::TestWithParam<ErrorCase> {
  protected:
    // Runs once, before the first case of the suite.
    static void SetUpTestSuite() { s_sim = new DropboxSimFixture; }
    // Runs once after the last case. Resetting the pointer stops a later use from reaching the
    // deleted fixture.
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    static DropboxSimFixture* s_sim;
};
// The definition of the static member; it stays null outside the suite's run.
DropboxSimFixture* SimErrorTest::s_sim = nullptr;

TEST_P(SimErrorTest, AnswersLikeDropbox) {
    const ErrorCase& c = GetParam();
    // Content-Type is always sent, and Authorization only when the case asks for one.
    curl::HeaderMap headers{{"Content-Type", c.contentType}};
    const std::string authorization = c.authorization;
    if (authorization == "$") {
        headers["Authorization"] = "Bearer " + s_sim->token();
    } else if (!authorization.empty()) {
        headers["Authorization"] = authorization;
    }
    const std::string route = c.route;
    std::string body = c.argument;
    // For uploads the argument goes in the Dropbox-API-Arg header, and the body is fixed filler
    // that the errors never reach.
    if (route == "files/upload") {
        headers["Dropbox-API-Arg"] = c.argument;
        body = "bytes";
    }
    // Every case, uploads included, is posted to the API URL rather than the content URL that
    // Upload uses.
    const Reply reply = Call(s_sim->apiUrl() + "/2/" + route, body, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // A 401 must also carry the Bearer challenge header.
    if (c.status == 401) {
        EXPECT_NE(reply.headers.find("WWW-Authenticate: Bearer realm=\"Dropbox-API\""),
                  std::string::npos);
    }
    // A 400 answer is plain text, which matches the non-JSON bodies of those cases.
    if (c.status == 400) {
        EXPECT_NE(reply.headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    }
}

// Bodies are compared whole, including the trailing dots of each error_summary. These differ
// between cases: NotFound ends with three dots, while ListNotFound and DeleteNotFound end with
// two. Every 400 case expects a plain-text message that names the route, and the 401 and 409 cases
// expect JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimErrorTest,
    testing::Values(
        ErrorCase{"MissingAuthorization", "files/get_metadata", "application/json", "",
                  R"({"path": "/x"})", 400,
                  "Error in call to API function \"files/get_metadata\": Must provide HTTP header "
                  "\"Authorization\" or URL parameter \"authorization\"."},
        ErrorCase{"MalformedAuthorization", "files/delete_v2", "application/json", "Token abc",
                  R"({"path": "/x"})", 400,
                  "Error in call to API function \"files/delete_v2\": Invalid authorization value "
                  "in HTTP header \"Authorization\": \"Token abc\".  Expecting \"Bearer "
                  "<oauth2-access-token>\"."},
        ErrorCase{
            "UnknownToken", "files/get_metadata", "application/json", "Bearer not-a-token",
            R"({"path": "/x"})", 401,
            R"({"error_summary": "invalid_access_token/..", "error": {".tag": "invalid_access_token"}})"},
        ErrorCase{
            "NotFound", "files/get_metadata", "application/json", "$", R"({"path": "/x"})", 409,
            R"({"error_summary": "path/not_found/...", "error": {".tag": "path", "path": {".tag": "not_found"}}})"},
        ErrorCase{
            "DeleteNotFound", "files/delete_v2", "application/json", "$", R"({"path": "/x"})", 409,
            R"({"error_summary": "path_lookup/not_found/..", "error": {".tag": "path_lookup", "path_lookup": {".tag": "not_found"}}})"},
        ErrorCase{"Root", "files/get_metadata", "application/json", "$", R"({"path": "/"})", 400,
                  "Error in call to API function \"files/get_metadata\": request body: path: The "
                  "root folder is unsupported."},
        ErrorCase{
            "TrailingSlash", "files/get_metadata", "application/json", "$", R"({"path": "/x/"})",
            409,
            R"({"error_summary": "path/malformed_path/.", "error": {".tag": "path", "path": {".tag": "malformed_path"}}})"},
        ErrorCase{"BadPattern", "files/get_metadata", "application/json", "$", R"({"path": "x"})",
                  400,
                  "Error in call to API function \"files/get_metadata\": request body: path: 'x' "
                  "did not match pattern '(/(.|[\\r\\n])*|id:.*)|(rev:[0-9a-f]{9,})|(ns:[0-9]+(/"
                  ".*)?)'"},
        ErrorCase{"BadJsonBody", "files/get_metadata", "application/json", "$", "{path", 400,
                  "Error in call to API function \"files/get_metadata\": request body: could not "
                  "decode input as JSON"},
        ErrorCase{"BadJsonHeader", "files/upload", "application/octet-stream", "$", "{path", 400,
                  "Error in call to API function \"files/upload\": HTTP header "
                  "\"Dropbox-API-Arg\": could not decode input as JSON"},
        ErrorCase{"UploadContentType", "files/upload", "application/json", "$", R"({"path": "/a"})",
                  400,
                  "Error in call to API function \"files/upload\": Bad HTTP \"Content-Type\" "
                  "header: \"application/json\".  Expecting one of \"application/octet-stream\", "
                  "\"text/plain; charset=dropbox-cors-hack\"."},
        ErrorCase{"ListRootAsSlash", "files/list_folder", "application/json", "$",
                  R"({"path": "/"})", 400,
                  "Error in call to API function \"files/list_folder\": request body: path: "
                  "Specify the root folder as an empty string rather than as \"/\"."},
        ErrorCase{
            "ListNotFound", "files/list_folder", "application/json", "$", R"({"path": "/x"})", 409,
            R"({"error_summary": "path/not_found/..", "error": {".tag": "path", "path": {".tag": "not_found"}}})"},
        ErrorCase{"ListBadLimit", "files/list_folder", "application/json", "$",
                  R"({"path": "", "limit": 0})", 400,
                  "Error in call to API function \"files/list_folder\": request body: limit: 0 "
                  "is not a valid value (1 to 2000)"},
        ErrorCase{"ListBadCursor", "files/list_folder/continue", "application/json", "$",
                  R"({"cursor": "zz"})", 400,
                  "Error in call to API function \"files/list_folder/continue\": Invalid "
                  "\"cursor\" parameter"},
        ErrorCase{"ListRecursiveNotBoolean", "files/list_folder", "application/json", "$",
                  R"({"path": "", "recursive": "yes"})", 400,
                  "Error in call to API function \"files/list_folder\": request body: recursive: "
                  "expected boolean, got string"},
        ErrorCase{"ListIncludeDeletedNotBoolean", "files/list_folder", "application/json", "$",
                  R"({"path": "", "include_deleted": 1})", 400,
                  "Error in call to API function \"files/list_folder\": request body: "
                  "include_deleted: expected boolean, got number"},
        ErrorCase{"MetadataIncludeDeletedNotBoolean", "files/get_metadata", "application/json", "$",
                  R"({"path": "/x", "include_deleted": "x"})", 400,
                  "Error in call to API function \"files/get_metadata\": request body: "
                  "include_deleted: expected boolean, got string"},
        ErrorCase{"UploadAutorenameNotBoolean", "files/upload", "application/octet-stream", "$",
                  R"({"path": "/a", "autorename": "x"})", 400,
                  "Error in call to API function \"files/upload\": HTTP header "
                  "\"Dropbox-API-Arg\": autorename: expected boolean, got string"},
        ErrorCase{"UploadModeNumber", "files/upload", "application/octet-stream", "$",
                  R"({"path": "/a", "mode": 5})", 400,
                  "Error in call to API function \"files/upload\": HTTP header "
                  "\"Dropbox-API-Arg\": mode: expected union, got number"},
        ErrorCase{"RpcContentType", "files/delete_v2", "text/plain", "$", R"({"path": "/a"})", 400,
                  "Error in call to API function \"files/delete_v2\": Bad HTTP \"Content-Type\" "
                  "header: \"text/plain\".  Expecting one of \"application/json\", \"text/plain; "
                  "charset=dropbox-cors-hack\"."}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(SimApiTest, ExpiredTokenAnswersExpiredAccessToken) {
    // Expiring the fixture's own token makes the very next call fail with a 401.
    ASSERT_EQ(_sim.control("token/expire", R"({"token": ")" + _sim.token() + "\"}"), 200);
    const Reply reply = Rpc(_sim, "files/get_metadata", R"({"path": "/x"})");
    EXPECT_EQ(reply.status, 401);
    // An expired token has its own summary and tag, distinct from invalid_access_token.
    EXPECT_EQ(
        reply.body,
        R"({"error_summary": "expired_access_token/.", "error": {".tag": "expired_access_token"}})");
    // Expiring a token the simulator does not know gives 404.
    EXPECT_EQ(_sim.control("token/expire", R"({"token": "unknown"})"), 404);
}

TEST(SimTokens, TokenLifetimeFromTheCommandLine) {
    // The third field passes command-line arguments to the simulator, here a token lifetime of 1.
    DropboxSimFixture sim({false, 200, {"--token-lifetime", "1"}});
    // At once the token still works, and the lookup reaches the path check, giving 409.
    EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/x"})").status, 409);
    // Sleeping 1100 ms gives a 100 ms margin past the 1-second lifetime, so the next call meets an
    // expired token.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/x"})").status, 401);
}

TEST_F(SimApiTest, FaultsAnswerForTheNextRequestsOnly) {
    // A count of 2 arms this answer for the next two requests to the route only.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/get_metadata", "count": 2,
        "status": 500, "body": "oops", "content_type": "text/plain"})"),
              200);
    // The faults still armed, by route, with the requests each will still meet.
    auto armed = [this] {
        std::string reply;
        EXPECT_EQ(_sim.control("faults", "{}", &reply), 200);
        return Json::parse(reply);
    };
    // The armed map counts down with each request met: 2, then 1, then empty once the count is
    // used up.
    EXPECT_EQ(armed(), Json({{"/2/files/get_metadata", 2}}));
    EXPECT_EQ(Rpc(_sim, "files/get_metadata", R"({"path": "/x"})").body, "oops");
    EXPECT_EQ(armed(), Json({{"/2/files/get_metadata", 1}}));
    EXPECT_EQ(Rpc(_sim, "files/get_metadata", R"({"path": "/x"})").status, 500);
    EXPECT_EQ(armed(), Json::object());
    // With the fault used up, the request reaches the real handler again and gets its usual 409.
    EXPECT_EQ(Rpc(_sim, "files/get_metadata", R"({"path": "/x"})").status, 409);

    // A drop fault closes the connection without an answer, so Rpc must throw instead of returning
    // a Reply.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/delete_v2", "drop": true})"), 200);
    try {
        Rpc(_sim, "files/delete_v2", R"({"path": "/x"})");
        ADD_FAILURE() << "the dropped connection answered";
    } catch (const Brisvane::Error& e) {
        // The test accepts any of these three error codes and fails on any other.
        EXPECT_TRUE(e.code() == 18 || e.code() == 52 || e.code() == 56) << e.code();
    }

    // The stall of 3000 ms outlasts the client's wait set below, so the call must throw with code
    // 28 instead of returning.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/delete_v2", "stall_ms": 3000})"), 200);
    curl::DataResponse response;
    const std::string body = R"({"path": "/x"})";
    const curl::HeaderMap headers{{"Authorization", "Bearer " + _sim.token()},
                                  {"Content-Type", "application/json"}};
    try {
        // Post is called directly so that 1 can be passed where Call passes 30.
        curl::Post(_sim.apiUrl() + "/2/files/delete_v2", body.data(), static_cast<int>(body.size()),
                   &response, &headers, true, 1, false, false, "", curl::DefaultIPResolution);
        ADD_FAILURE() << "no stall";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 28);
    }
}

TEST_F(SimApiTest, RequestLogMasksTheToken) {
    // The call is made only to fill the log; its answer is not checked here.
    Rpc(_sim, "files/get_metadata", R"({"path": "/logged"})");
    std::string log;
    ASSERT_EQ(_sim.control("requests", "{}", &log), 200);
    const Json entries = Json::parse(log);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["path"], "/2/files/get_metadata");
    EXPECT_EQ(entries[0]["status"], 409);
    EXPECT_EQ(entries[0]["body"], R"({"path": "/logged"})");
    // The full token must appear nowhere in the logged text.
    EXPECT_EQ(log.find(_sim.token()), std::string::npos);
    // The token is masked as its first four characters, a fixed marker, and its length in decimal.
    // A 10-character token, for example, keeps only four characters plus "10".
    EXPECT_EQ(entries[0]["authorization"], "Bearer " + _sim.token().substr(0, 4) + "\xE2\x80\xA6" +
                                               std::to_string(_sim.token().size()));
    // Clearing empties the log, which then reads as an empty JSON array.
    ASSERT_EQ(_sim.control("requests/clear"), 200);
    _sim.control("requests", "{}", &log);
    EXPECT_EQ(log, "[]");
}

TEST_F(SimApiTest, RequestLogKeepsOnlyAPrefixOfLargeBodies) {
    // Valid JSON of 1 MiB for an RPC route, whose body the log keeps, and an upload of 1 MiB,
    // whose body is streamed to disk.
    constexpr std::size_t kSize = std::size_t{1024} * 1024;
    const std::string prefix = R"({"path": "/)";
    // The prefix is 11 characters and the closing quote and brace are 2, so the body is 11 +
    // (1048576 - 13) + 2 = 1048576 bytes of valid JSON.
    const std::string rpcBody = prefix + std::string(kSize - prefix.size() - 2, 'p') + "\"}";
    Rpc(_sim, "files/get_metadata", rpcBody);
    EXPECT_EQ(Upload(_sim, R"({"path": "/big.bin"})", std::string(kSize, 'u')).status, 200);

    std::string log;
    ASSERT_EQ(_sim.control("requests", "{}", &log), 200);
    // The two requests together carried 2 MiB, but the log must stay under 128 KiB.
    EXPECT_LT(log.size(), 128U * 1024) << "the log holds more than a prefix of each body";
    const Json entries = Json::parse(log);
    ASSERT_EQ(entries.size(), 2U);
    const std::string kept = entries[0]["body"];
    EXPECT_GT(kept.size(), 0U);
    // The kept part is not empty and is at most 64 KiB.
    EXPECT_LE(kept.size(), 64U * 1024);
    // The kept part must be a prefix of the body, not a sample taken from elsewhere in it.
    EXPECT_EQ(rpcBody.rfind(kept, 0), 0U) << "the kept part is the body's beginning";
    EXPECT_EQ(entries[0]["body_size"], kSize);
    EXPECT_EQ(entries[1]["path"], "/2/files/upload");
    // For the upload the log keeps no body text but still records the full 1 MiB size.
    EXPECT_EQ(entries[1]["body"], "");
    EXPECT_EQ(entries[1]["body_size"], kSize);
}
