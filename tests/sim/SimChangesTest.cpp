// The change journal as clients see it: list_folder cursors, list_folder/continue,
// get_latest_cursor and longpoll on the notify host.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Sends one longpoll for `cursor` with the given `timeout` in seconds and returns the raw Reply,
// so callers can check both a 200 answer of {"changes": ...} and an error status with its text
// body.
Reply Longpoll(const DropboxSimFixture& sim, const std::string& cursor, int timeout) {
    // No Authorization header: the notify host does not want one.
    return Call(sim.notifyUrl() + "/2/files/list_folder/longpoll",
                Json{{"cursor", cursor}, {"timeout", timeout}}.dump(),
                {{"Content-Type", "application/json"}});
}

// Asks get_latest_cursor with `argument` as the whole JSON request, so path, recursive and limit
// pass through unchanged. A non-200 answer is recorded as a test failure but does not stop the
// test, and a body without a cursor field yields an empty string.
std::string Cursor(const DropboxSimFixture& sim, const std::string& argument) {
    const Reply reply = Rpc(sim, "files/list_folder/get_latest_cursor", argument);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body).value("cursor", "");
}

// Follows the cursor with continue until has_more is false; every entry, in order.
std::vector<Json> ContinueAll(const DropboxSimFixture& sim, std::string& cursor,
                              std::vector<std::size_t>* pageSizes = nullptr) {
    std::vector<Json> entries;
    // The walk stops after 20 pages, so a cursor that keeps reporting has_more cannot loop
    // forever; the five-change tests here need at most three pages.
    for (int page = 0; page < 20; ++page) {
        const Reply reply = Rpc(sim, "files/list_folder/continue", Json{{"cursor", cursor}}.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        // On a failed page the loop stops, and `cursor` keeps the last value that was served.
        if (reply.status != 200) {
            break;
        }
        const Json body = Json::parse(reply.body);
        entries.insert(entries.end(), body["entries"].begin(), body["entries"].end());
        // Each page adds one count, in order; five changes read with limit 2 give {2, 2, 1}.
        if (pageSizes != nullptr) {
            pageSizes->push_back(body["entries"].size());
        }
        // `cursor` is a reference, so the caller's variable moves past every page read. A second
        // ContinueAll on the same variable then reports only changes made after the first one
        // returned, and the tests rely on this.
        cursor = body["cursor"].get<std::string>();
        if (!body["has_more"].get<bool>()) {
            break;
        }
    }
    return entries;
}

// Keeps the name of each entry whose .tag equals `tag`. As a set, it drops order and duplicates,
// and entries with any other tag, such as "deleted", are left out.
std::set<std::string> Names(const std::vector<Json>& entries, const std::string& tag) {
    std::set<std::string> names;
    for (const Json& entry : entries) {
        if (entry[".tag"] == tag) {
            names.insert(entry["name"].get<std::string>());
        }
    }
    return names;
}

// Each test gets its own simulator through this member, so uploads, faults and settings from one
// test never reach another.
class SimChangesTest : public testing::Test {
  protected:
    DropboxSimFixture _sim;
};

}  // namespace

TEST_F(SimChangesTest, ListingPagedAcrossADeletionMissesNothingAndThenReportsIt) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        ASSERT_EQ(Upload(_sim, Json{{"path", std::string("/") + name}}.dump(), name).status, 200);
    }
    // Five files with limit 2 force has_more, so the deletion below falls between pages of one
    // listing.
    const Reply first = Rpc(_sim, "files/list_folder", R"({"path": "", "limit": 2})");
    ASSERT_EQ(first.status, 200) << first.body;
    const Json page = Json::parse(first.body);
    ASSERT_TRUE(page["has_more"].get<bool>());
    std::vector<Json> listed(page["entries"].begin(), page["entries"].end());
    // An entry already listed goes before the next page is read.
    ASSERT_EQ(Rpc(_sim, "files/delete_v2", R"({"path": "/a"})").status, 200);

    // This is the cursor from the first page. ContinueAll advances it through the rest of the
    // listing and then onward into later changes.
    std::string cursor = page["cursor"].get<std::string>();
    const std::vector<Json> rest = ContinueAll(_sim, cursor);
    listed.insert(listed.end(), rest.begin(), rest.end());
    // All five names are expected: "a" was listed on the first page before it was deleted, and the
    // later pages still list the other four.
    EXPECT_EQ(Names(listed, "file"), (std::set<std::string>{"a", "b", "c", "d", "e"}));

    // The listing's cursor then reports the deletion, in Dropbox's shape.
    const std::vector<Json> changes = ContinueAll(_sim, cursor);
    // Once the listing has ended, the same cursor yields exactly one change. Comparing the whole
    // object at 93 also requires that the deleted entry carries only these four fields.
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0],
              Json::parse(
                  R"({".tag": "deleted", "name": "a", "path_lower": "/a", "path_display": "/a"})"));
}

TEST_F(SimChangesTest, ContinueReportsExactlyTheChangesUnderTheCursorsFolder) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/old.txt"})", "old").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/same.txt"})", "same").status, 200);
    // The lowercase "/test" still matches the folder "/Test", so the folder is looked up without
    // regard to case while path_display below keeps the stored case.
    std::string recursive = Cursor(_sim, R"({"path": "/test", "recursive": true})");
    // This cursor is non-recursive, so it should see only the folder's direct children.
    std::string flat = Cursor(_sim, R"({"path": "/Test"})");

    // Five changes follow: new.txt written twice, one file outside the folder, a file in the new
    // subfolder Sub, and the deletion of old.txt. same.txt stays unchanged.
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/new.txt"})", "v1").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/new.txt", "mode": "overwrite"})", "v2").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Other/x.txt"})", "x").status, 200);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/Sub/deep.txt"})", "deep").status, 200);
    ASSERT_EQ(Rpc(_sim, "files/delete_v2", R"({"path": "/Test/old.txt"})").status, 200);

    const std::vector<Json> changes = ContinueAll(_sim, recursive);
    // The changes collapse to four entries: new.txt once despite two writes, Sub, deep.txt, and
    // old.txt as deleted. /Other/x.txt and the untouched same.txt do not appear.
    ASSERT_EQ(changes.size(), 4U);
    // Each path once, in the order of its last change, with what it holds now; the folder
    // an upload made comes before its file.
    EXPECT_EQ(changes[0]["path_display"], "/Test/new.txt");
    const Json meta =
        Json::parse(Rpc(_sim, "files/get_metadata", R"({"path": "/Test/new.txt"})").body);
    // The entry equals get_metadata for the whole object, so it carries the overwritten v2 version
    // and not v1.
    EXPECT_EQ(changes[0], meta);
    EXPECT_EQ(changes[1][".tag"], "folder");
    EXPECT_EQ(changes[1]["path_display"], "/Test/Sub");
    EXPECT_EQ(changes[2]["path_lower"], "/test/sub/deep.txt");
    EXPECT_EQ(changes[3][".tag"], "deleted");
    EXPECT_EQ(changes[3]["path_display"], "/Test/old.txt");

    // The flat cursor gets new.txt and the folder Sub but not Sub's deep.txt. Its deleted old.txt
    // is filtered out by Names, which matches only the given tag.
    const std::vector<Json> direct = ContinueAll(_sim, flat);
    EXPECT_EQ(Names(direct, "file"), (std::set<std::string>{"new.txt"}));
    EXPECT_EQ(Names(direct, "folder"), (std::set<std::string>{"Sub"}));
    // Nothing since: an empty page, and the cursor still serves.
    EXPECT_TRUE(ContinueAll(_sim, recursive).empty());
    ASSERT_EQ(Upload(_sim, R"({"path": "/Test/later.txt"})", "l").status, 200);
    EXPECT_EQ(Names(ContinueAll(_sim, recursive), "file"), (std::set<std::string>{"later.txt"}));
}

TEST_F(SimChangesTest, ChangesComePageByPageWithoutLoss) {
    // The cursor is taken before any upload. Its limit of 2 also governs the continue pages, as
    // the sizes at 140 show.
    std::string cursor = Cursor(_sim, R"({"path": "", "limit": 2})");
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Upload(_sim, Json{{"path", "/f" + std::to_string(i)}}.dump(), "x").status, 200);
    }
    std::vector<std::size_t> pageSizes;
    const std::vector<Json> changes = ContinueAll(_sim, cursor, &pageSizes);
    EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(Names(changes, "file"), (std::set<std::string>{"f0", "f1", "f2", "f3", "f4"}));
}

// One way a cursor becomes unusable. The fields are the instance suffix used as the test name, the
// change that spoils the cursor, the status expected from both continue and longpoll, and the
// error text expected after the route prefix when the status is not 409.
struct UnservableCase {
    const char* name;
    // Makes the cursor of "/Gone" unusable (or replaces it with a bad one).
    std::function<void(const DropboxSimFixture&, std::string&)> spoil;
    int status;
    std::string body;
};

class SimUnservableCursorTest : public testing::TestWithParam<UnservableCase> {};

TEST_P(SimUnservableCursorTest, ContinueAndLongpollRefuseIt) {
    const UnservableCase& c = GetParam();
    // Each case builds its own simulator, since the fixture class has no shared one.
    DropboxSimFixture sim;
    ASSERT_EQ(Upload(sim, R"({"path": "/Gone/f.txt"})", "f").status, 200);
    std::string cursor = Cursor(sim, R"({"path": "/Gone", "recursive": true})");
    c.spoil(sim, cursor);
    // Expected bodies are this prefix, the route tail and the case's text, e.g. Error in call to
    // API function "files/list_folder/continue": Invalid "cursor" parameter.
    const std::string route = "Error in call to API function \"files/list_folder/";
    const Reply next = Rpc(sim, "files/list_folder/continue", Json{{"cursor", cursor}}.dump());
    EXPECT_EQ(next.status, c.status);
    const Reply poll = Longpoll(sim, cursor, 1);
    EXPECT_EQ(poll.status, c.status);
    // A 409 answer is checked only for its error tag "reset", while a 400 answer is compared as
    // whole plain text.
    if (c.status == 409) {
        EXPECT_EQ(Json::parse(next.body)["error"], Json::parse(R"({".tag": "reset"})"));
        EXPECT_EQ(Json::parse(poll.body)["error"], Json::parse(R"({".tag": "reset"})"));
    } else {
        EXPECT_EQ(next.body, route + "continue\": " + c.body);
        EXPECT_EQ(poll.body, route + "longpoll\": " + c.body);
    }
}

// There are three reset cases (folder gone, folder gone and made again, journal trimmed after a
// pending change) and two malformed-cursor cases. The last lambda names each instance from its
// name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUnservableCursorTest,
    testing::Values(
        UnservableCase{"FolderDeleted",
                       [](const DropboxSimFixture& sim, std::string&) {
                           ASSERT_EQ(Rpc(sim, "files/delete_v2", R"({"path": "/Gone"})").status,
                                     200);
                       },
                       409, ""},
        // Made again under the same name, it is still another folder.
        UnservableCase{"FolderDeletedAndMadeAgain",
                       [](const DropboxSimFixture& sim, std::string&) {
                           ASSERT_EQ(Rpc(sim, "files/delete_v2", R"({"path": "/Gone"})").status,
                                     200);
                           ASSERT_EQ(Upload(sim, R"({"path": "/Gone/g.txt"})", "g").status, 200);
                       },
                       409, ""},
        UnservableCase{"JournalTrimmed",
                       [](const DropboxSimFixture& sim, std::string&) {
                           // A change is made under the cursor's folder before the trim, so the
                           // cursor still had something to report when the journal was cut.
                           ASSERT_EQ(Upload(sim, R"({"path": "/Gone/g.txt"})", "g").status, 200);
                           ASSERT_EQ(sim.control("journal/trim"), 200);
                       },
                       409, ""},
        UnservableCase{"NotHex",
                       [](const DropboxSimFixture&, std::string& cursor) { cursor = "zz"; }, 400,
                       "Invalid \"cursor\" parameter"},
        UnservableCase{
            "Truncated",
            [](const DropboxSimFixture&, std::string& cursor) { cursor.resize(cursor.size() - 2); },
            400, "Invalid \"cursor\" parameter"}),
    [](const testing::TestParamInfo<UnservableCase>& info) { return info.param.name; });

TEST_F(SimChangesTest, LongpollAnswersAtAChangeUnderItsFolderAndOtherwiseAtItsTimeout) {
    ASSERT_EQ(Upload(_sim, R"({"path": "/Watched/a.txt"})", "a").status, 200);
    const std::string cursor = Cursor(_sim, R"({"path": "/Watched", "recursive": true})");

    // A change elsewhere does not end the wait: the time-out does, no sooner.
    auto start = Clock::now();
    // std::launch::async runs the longpoll on its own thread, so this thread can upload while the
    // call waits.
    auto waiting = std::async(std::launch::async, [&] { return Longpoll(_sim, cursor, 1); });
    ASSERT_EQ(Upload(_sim, R"({"path": "/Elsewhere/b.txt"})", "b").status, 200);
    Reply reply = waiting.get();
    // At least one second has passed, which shows the upload outside /Watched did not end the 1 s
    // wait early.
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"changes": false})"));

    // A change under the folder ends it at once.
    waiting = std::async(std::launch::async, [&] { return Longpoll(_sim, cursor, 60); });
    // After 300 ms the call must still be pending, so the answer at 227 comes from the upload and
    // not from an early return.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_EQ(Upload(_sim, R"({"path": "/Watched/Sub/c.txt"})", "c").status, 200);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "longpoll missed the change";
    reply = waiting.get();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"changes": true})"));

    // A change that came before the call: answered without waiting.
    start = Clock::now();
    // The const cursor was never advanced, so the /Watched/Sub change is still ahead of it and the
    // call returns at once instead of waiting 60 s. Longpoll reports changes without consuming
    // them.
    reply = Longpoll(_sim, cursor, 60);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"changes": true})"));
}

TEST_F(SimChangesTest, LongpollCarriesBackoffAndMeetsFaults) {
    const std::string cursor = Cursor(_sim, R"({"path": ""})");
    // The backoff set here is copied into the next longpoll answer next to "changes".
    ASSERT_EQ(_sim.control("notify/settings", R"({"backoff": 7})"), 200);
    Reply reply = Longpoll(_sim, cursor, 1);
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"changes": false, "backoff": 7})"));

    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/list_folder/longpoll", "status": 503})"),
              200);
    EXPECT_EQ(Longpoll(_sim, cursor, 1).status, 503);

    // Time-outs that Dropbox would refuse above 480 s; shorter ones serve tests.
    for (const int timeout : {0, 481}) {
        reply = Longpoll(_sim, cursor, timeout);
        EXPECT_EQ(reply.status, 400) << timeout;
        EXPECT_NE(reply.body.find("timeout"), std::string::npos) << reply.body;
    }
}
