// Runs that end for reasons that are not the Dropbox client's: each format says the run was
// not carried out and why, and nothing blames the client.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/monitoring/CheckEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReservedPort.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A name counts when it starts with "Test_": rfind with position 0 only looks at the start. The
// error_code overload makes a missing or unreadable folder give an empty loop, so such a folder
// counts as having no test folder.
bool HasTestFolder(const std::string& appFolder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(appFolder, error)) {
        if (entry.path().filename().string().rfind("Test_", 0) == 0) {
            return true;
        }
    }
    return false;
}

// One way a token can be refused. name becomes the test's suffix, through PrintTo and the name
// generator below, so it must stay letters and digits only.
struct RefusedCase {
    const char* name;
    // When positive, the token is built to exactly this many characters: "sl." plus length − 3
    // letters. For example, 40 gives "sl." and 37 'q's. Every length in the table is at least 3,
    // which keeps the subtraction from wrapping.
    int length;          // of a token the simulator never issued; 0: the fixture's token
    bool expire;         // expire the fixture's token first
    const char* reason;  // in "the access token was refused (...)"
};

// The three refusals are a token the simulator never issued, the fixture's own token after expiry,
// and a 64 KiB token. Each comes with the text the check must put in the parentheses.
const RefusedCase kRefusedCases[] = {
    {"Unknown", 40, false, "invalid_access_token"},
    {"Expired", 0, true, "expired_access_token"},
    {"PastedTooMuch", 64 * 1024, false, "too long"},
};

// gtest prints a parameter with this in failure messages, so only the case name shows instead of
// the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// This fixture adds nothing; it exists so TEST_P and INSTANTIATE_TEST_SUITE_P have a class to bind
// to.
class RefusedTokenTest : public testing::TestWithParam<RefusedCase> {};

// The same token is given to the nagios format and to the default text format. Both must say it
// was refused, with the reason, and neither may create a test folder.
TEST_P(RefusedTokenTest, IsUnknownWithWhatToDoAndLeavesNoTestFolder) {
    const RefusedCase& c = GetParam();
    DropboxSimFixture sim({true, 200, {}});
    TempDir config;
    std::string token = sim.token();
    // A positive length replaces the fixture's valid token, so the simulator has never seen the
    // one sent.
    if (c.length > 0) {
        token = "sl." + std::string(static_cast<std::size_t>(c.length) - 3, 'q');
    }
    if (c.expire) {
        // The token is expired through the simulator's control route before the check runs. ASSERT
        // stops the test if that failed, so the case never passes with a still valid token.
        ASSERT_EQ(sim.control("token/expire", R"({"token": ")" + token + "\"}"), 200);
    }
    // The same wording is expected twice: after the nagios prefix on stdout, and as a whole line
    // on stderr in text format.
    const std::string message = std::string("velmora-check: the access token was refused (") +
                                c.reason + "): get a new one, or run 'velmora-check authorize'";
    ChildProcess nagios({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios"},
                        CheckEnvironment(sim, config, token));
    // Exit 3 is the Nagios UNKNOWN state. The output must begin with the prefix and message,
    // followed by " | ", where the performance data starts.
    EXPECT_EQ(nagios.wait(), 3);
    EXPECT_EQ(nagios.output().rfind("VELMORA UNKNOWN - " + message + " | ", 0), 0U)
        << nagios.output();
    ChildProcess text({VELMORA_CHECK_PATH, "--folder", sim.localFolder()},
                      CheckEnvironment(sim, config, token));
    // Without --format the text output is used, and a refused token gives exit 2, not 3.
    EXPECT_EQ(text.wait(), 2);
    EXPECT_NE(text.errors().find(message + "\n"), std::string::npos) << text.errors();
    // The check stopped at the token, before anything was written into the app folder.
    EXPECT_FALSE(HasTestFolder(sim.localAppFolder()));
}

// This names each test after its case, for example
// Tokens/RefusedTokenTest.IsUnknownWithWhatToDoAndLeavesNoTestFolder/Expired.
INSTANTIATE_TEST_SUITE_P(Tokens, RefusedTokenTest, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// The API is pointed at a port nothing answers on. The run must be reported as UNKNOWN, with
// libcurl's own reason inside the parentheses.
TEST(Verdict, NoAnswerFromTheApiIsUnknownWithLibcurlsReason) {
    DropboxSimFixture sim({true, 200, {}});
    TempDir config;
    const ReservedPort closed;  // reserved, never listened on
    auto environment = CheckEnvironment(sim, config, sim.token());
    // The environment is copied from the fixture's, and only the API address is replaced, so the
    // token and config stay valid.
    environment["VELMORA_DROPBOX_API_URL"] = "https://127.0.0.1:" + std::to_string(closed.port());
    ChildProcess nagios({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios"},
                        environment);
    EXPECT_EQ(nagios.wait(), 3);
    EXPECT_EQ(
        nagios.output().rfind("VELMORA UNKNOWN - velmora-check: unable to reach Dropbox (", 0), 0U)
        << nagios.output();
    // Only "onnect" is matched, so libcurl's reason passes whether it writes "Connect" or
    // "connect".
    EXPECT_NE(nagios.output().find("onnect"), std::string::npos) << nagios.output();
    EXPECT_FALSE(HasTestFolder(sim.localAppFolder()));
}

// A client that brings the app folder down and then stops syncing keeps the run waiting until
// --timeout ends it after 3 s.
TEST(Verdict, ARunPastItsTimeLimitEndsAsNotCarriedOutWithItsFilesWritten) {
    DropboxSimFixture sim({true, 200, {"--client-paused"}});
    sim.control("client/sync");  // brings the app folder down, then syncs nothing more
    TempDir config;
    const std::string jsonFile = config.file("run.json");
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios",
                        "--timeout", "3", "--json-file", jsonFile},
                       CheckEnvironment(sim, config, sim.token()));
    EXPECT_EQ(check.wait(), 3);
    const std::string problem = "the run did not end within its time limit of 3 s (--timeout)";
    // The run must end as UNKNOWN with the time-limit problem, and its first performance value,
    // upload_folder, must be 'U', the Nagios mark for a value that could not be measured.
    EXPECT_EQ(check.output().rfind("VELMORA UNKNOWN - " + problem + " | 'upload_folder'=U;", 0), 0U)
        << check.output();
    // The JSON file must be written even though the run was cut off, and it must record that the
    // run was not carried out.
    const std::string json = ReadAll(jsonFile);
    EXPECT_NE(json.find("\"carried_out\": false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"problem\": \"" + problem + "\""), std::string::npos) << json;
    // "Tests completed" is absent, so the cut-off run is not reported as finished.
    EXPECT_EQ(json.find("Tests completed"), std::string::npos) << json;
}

// The folder given is an empty temporary folder, not the simulator's Dropbox folder. The run must
// fail with exit 2 when it tries to create its test folder there.
TEST(Verdict, AFolderThatIsNotTheDropboxFolderIsNamedWithTheNextStep) {
    DropboxSimFixture sim({true, 200, {}});
    TempDir config;
    TempDir notDropbox;
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", notDropbox.path(), "--format", "json"},
                       CheckEnvironment(sim, config, sim.token()));
    EXPECT_EQ(check.wait(), 2);
    EXPECT_NE(check.output().find("\"problem\": \"Unable to create the folder for testing: "),
              std::string::npos)
        << check.output();
    // The closing \" in this string means the hint that names the folder and --folder must end the
    // problem text.
    EXPECT_NE(check.output().find("(is '" + notDropbox.path() +
                                  "' the Dropbox folder of the account? Give its path with "
                                  "--folder)\""),
              std::string::npos)
        << check.output();
}

}  // namespace
