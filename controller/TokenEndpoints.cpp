/*
 * Derives the addresses and the id of the access-token flow from the Dropbox endpoints, the relay
 * base URL and the system. AuthorizeUrl hands the id to Dropbox as the OAuth state, and LookupUrl
 * later asks the relay for the token kept under it, so both must get the same string.
 */
#include "controller/TokenEndpoints.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/Error.h"
#include "common/Text.h"
#include "controller/ControllerConfig.h"
#include "dropbox/AuthorizeUrl.h"
#include "dropbox/DropboxApp.h"
#include "dropbox/Endpoints.h"

namespace Velmora {

std::string DropboxWebUrl() {
    return Dropbox::CurrentEndpoints().web;
}

std::string RelayUrl() {
    return Dropbox::BaseUrl("VELMORA_RELAY_URL", kDefaultRelayUrl);
}

const char* DropboxAppKey() {
    // The window's app is the one the relay is registered for: not taken from the environment.
    return Dropbox::kAppKey;
}

std::string LocalHostName() {
    // Zero-filled and given one byte less than its size, so the last byte stays zero and the name
    // is terminated even when gethostname truncates it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at the first unfilled byte and retries on EINTR; any other failure throws with errno as
    // code.
    while (filled < bytes) {
        const ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Brisvane::Error("Unable to get random bytes from the system", false, errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so 16 bytes give 32
    // characters.
    for (const unsigned char byte : random) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string AuthorizationId(const std::string& hostName, const std::string& localTime,
                            const std::string& randomPart) {
    // Only host and time are rewritten, including a host name's own "/", " " or ":": host "box" at
    // "YYYY/MM/DD hh:mm:ss" gives "box-YYYY-MM-DD-hh-mm-ss" before "-" and randomPart.
    std::string id = hostName + "-" + localTime;
    ReplaceAll(id, "/", "-");
    ReplaceAll(id, " ", "-");
    ReplaceAll(id, ":", "-");
    return id + "-" + randomPart;
}

std::string NewAuthorizationId() {
    return AuthorizationId(LocalHostName(), GetNumericDateAndTimeString(std::time(nullptr)),
                           RandomHex(16));
}

std::string AuthorizeUrl(const std::string& id) {
    // Dropbox compares the decoded redirect address with the registered one exactly.
    return Dropbox::AuthorizeUrl(
        Dropbox::CurrentEndpoints(),
        {{"client_id", DropboxAppKey()},
         {"redirect_uri", RelayUrl() + "/api/velmora/authorization-redirect"},
         {"response_type", "code"},
         {"state", id}});
}

std::string LookupUrl(const std::string& id) {
    return RelayUrl() + "/api/velmora/lookup-access-token?id=" + id;
}

}  // namespace Velmora
