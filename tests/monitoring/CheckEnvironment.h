// What velmora-check needs to run against a simulator, and nothing of the test machine's own:
// an empty configuration directory and no reachable keyring unless a test asks for them.
#pragma once

#include <map>
#include <string>

#include "tests/support/DropboxSimFixture.h"
#include "tests/support/TempDir.h"

namespace testing_support {

inline std::map<std::string, std::string> CheckEnvironment(const DropboxSimFixture& sim,
                                                           const TempDir& config,
                                                           const std::string& token) {
    return {{"VELMORA_CA_BUNDLE", sim.caFile()},
            {"VELMORA_DROPBOX_API_URL", sim.apiUrl()},
            {"VELMORA_DROPBOX_CONTENT_URL", sim.contentUrl()},
            {"VELMORA_DROPBOX_WEB_URL", sim.webUrl()},
            {"VELMORA_DROPBOX_APP_KEY", "velmora-sim-app"},
            {"VELMORA_ACCESS_TOKEN", token},
            {"XDG_CONFIG_HOME", config.path()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + config.file("no-bus")}};
}

// The simulator's certificate and key, which the ping listeners use too.
inline std::string SimCertificate(const DropboxSimFixture& sim) {
    return sim.caFile().substr(0, sim.caFile().rfind('/')) + "/server.pem";
}
inline std::string SimKey(const DropboxSimFixture& sim) {
    return sim.caFile().substr(0, sim.caFile().rfind('/')) + "/server.key";
}

}  // namespace testing_support
