// Where the program finds Dropbox: read from the environment, trimmed, https checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropbox/DropboxApp.h"
#include "dropbox/Endpoints.h"
#include "tests/support/ScopedEndpoints.h"
#include "tests/support/ScopedEnv.h"

using namespace testing_support;

namespace {

// The five variables that Endpoints::FromEnvironment reads: four base addresses and the app key.
const char* const kVariables[] = {"VELMORA_DROPBOX_API_URL", "VELMORA_DROPBOX_CONTENT_URL",
                                  "VELMORA_DROPBOX_NOTIFY_URL", "VELMORA_DROPBOX_WEB_URL",
                                  "VELMORA_DROPBOX_APP_KEY"};

// Every endpoint variable unset for the test, whatever the caller's environment holds.
class EndpointsTest : public testing::Test {
  protected:
    // Each ScopedEnv made with a null value unsets its variable; keeping them in the vector
    // restores the caller's values when the fixture is destroyed.
    EndpointsTest() {
        for (const char* name : kVariables) {
            _cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        }
    }
    std::vector<std::unique_ptr<ScopedEnv>> _cleared;
};

}  // namespace

// With every variable unset, the public hosts and the built-in app key are used; tokenUrl and
// authorizeUrl add their /oauth2 paths to the api and web bases, and an empty problem means both
// token hosts pass.
TEST_F(EndpointsTest, DefaultsAreDropboxsPublicHostsAndTheProgramsApp) {
    const Dropbox::Endpoints endpoints = Dropbox::Endpoints::FromEnvironment();
    EXPECT_EQ(endpoints.api, "https://api.dropboxapi.com");
    EXPECT_EQ(endpoints.content, "https://content.dropboxapi.com");
    EXPECT_EQ(endpoints.notify, "https://notify.dropboxapi.com");
    EXPECT_EQ(endpoints.web, "https://www.dropbox.com");
    EXPECT_EQ(endpoints.appKey, Dropbox::kAppKey);
    EXPECT_EQ(endpoints.tokenUrl(), "https://api.dropboxapi.com/oauth2/token");
    EXPECT_EQ(endpoints.authorizeUrl(), "https://www.dropbox.com/oauth2/authorize");
    EXPECT_EQ(endpoints.tokenHostProblem(), "");
}

// Every trailing slash is removed ("8443///" becomes "8443"), while a path such as "/base" is
// kept.
TEST_F(EndpointsTest, VariablesReplaceTheDefaultsWithoutTrailingSlashes) {
    const ScopedEnv api("VELMORA_DROPBOX_API_URL", "https://api.test:8443///");
    const ScopedEnv content("VELMORA_DROPBOX_CONTENT_URL", "https://content.test/base/");
    const ScopedEnv notify("VELMORA_DROPBOX_NOTIFY_URL", "https://notify.test");
    const ScopedEnv web("VELMORA_DROPBOX_WEB_URL", "https://web.test/");
    const ScopedEnv key("VELMORA_DROPBOX_APP_KEY", "key/with/slash/");
    const Dropbox::Endpoints endpoints = Dropbox::Endpoints::FromEnvironment();
    EXPECT_EQ(endpoints.api, "https://api.test:8443");
    EXPECT_EQ(endpoints.content, "https://content.test/base");
    EXPECT_EQ(endpoints.notify, "https://notify.test");
    EXPECT_EQ(endpoints.web, "https://web.test");
    // The key is a name, not an address: it is kept as written.
    EXPECT_EQ(endpoints.appKey, "key/with/slash/");
    // Because api was trimmed first, adding "/oauth2/token" leaves exactly one slash at the join.
    EXPECT_EQ(endpoints.tokenUrl(), "https://api.test:8443/oauth2/token");
}

// An empty value counts as unset, so the default is kept.
TEST_F(EndpointsTest, EmptyVariablesLeaveTheDefaults) {
    const ScopedEnv api("VELMORA_DROPBOX_API_URL", "");
    const ScopedEnv key("VELMORA_DROPBOX_APP_KEY", "");
    const Dropbox::Endpoints endpoints = Dropbox::Endpoints::FromEnvironment();
    EXPECT_EQ(endpoints.api, "https://api.dropboxapi.com");
    EXPECT_EQ(endpoints.appKey, Dropbox::kAppKey);
}

TEST_F(EndpointsTest, TokenHostsMustBeHttpsInAnyLetterCase) {
    struct Case {
        const char* api;
        const char* content;
        std::string problem;
    };
    const Case cases[] = {
        {"HTTPS://api.test", "Https://content.test", ""},
        {"http://api.test", "https://content.test",
         "VELMORA_DROPBOX_API_URL must be an https:// URL"},
        {"https://api.test", "HTTP://content.test",
         "VELMORA_DROPBOX_CONTENT_URL must be an https:// URL"},
        {"https://", "https://content.test", "VELMORA_DROPBOX_API_URL must be an https:// URL"},
        {"ftp://api.test", "https://content.test",
         "VELMORA_DROPBOX_API_URL must be an https:// URL"},
    };
    // The two ScopedEnv objects are restored at the end of each pass, so no case sees the values
    // of the one before it.
    for (const Case& c : cases) {
        const ScopedEnv api("VELMORA_DROPBOX_API_URL", c.api);
        const ScopedEnv content("VELMORA_DROPBOX_CONTENT_URL", c.content);
        EXPECT_EQ(Dropbox::Endpoints::FromEnvironment().tokenHostProblem(), c.problem)
            << c.api << " " << c.content;
    }
}

// CurrentEndpoints does not read the environment again, while an override from ScopedEndpoints
// takes effect at once and is undone when it goes out of scope.
TEST_F(EndpointsTest, ProcessEndpointsAreReadOnceAndReplacedOnlyWhenSet) {
    const Dropbox::Endpoints before = Dropbox::CurrentEndpoints();
    {
        // A variable changed later is not seen: the process read its endpoints already.
        const ScopedEnv api("VELMORA_DROPBOX_API_URL", "https://changed.test");
        EXPECT_EQ(Dropbox::CurrentEndpoints().api, before.api);
    }
    {
        const ScopedEndpoints set({.api = "https://set.test//", .web = "https://web.test/"});
        EXPECT_EQ(Dropbox::CurrentEndpoints().api, "https://set.test");
        EXPECT_EQ(Dropbox::CurrentEndpoints().web, "https://web.test");
        // Content was not named in the override and comes out as the public host; the fixture has
        // cleared the content variable.
        EXPECT_EQ(Dropbox::CurrentEndpoints().content, "https://content.dropboxapi.com");
    }
    EXPECT_EQ(Dropbox::CurrentEndpoints().api, before.api);
}

// BaseUrl returns the variable's value without trailing slashes, or else the fallback, trimmed the
// same way.
TEST(BaseUrlTest, VariableWithoutTrailingSlashesElseTheFallback) {
    {
        const ScopedEnv unset("VELMORA_TEST_BASE_URL", nullptr);
        EXPECT_EQ(Dropbox::BaseUrl("VELMORA_TEST_BASE_URL", "https://fallback.test/"),
                  "https://fallback.test");
    }
    const ScopedEnv set("VELMORA_TEST_BASE_URL", "https://set.test//");
    EXPECT_EQ(Dropbox::BaseUrl("VELMORA_TEST_BASE_URL", "https://fallback.test"),
              "https://set.test");
    // A string made only of slashes trims to nothing.
    EXPECT_EQ(Dropbox::WithoutTrailingSlashes("/"), "");
}
