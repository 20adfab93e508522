// A stand-in for xdg-open in the token-flow tests: follows the web address it is given the
// way a browser would (redirects, and the Allow or Cancel button of the authorisation page)
// and writes where it ended up.
//   VELMORA_TEST_BROWSER_RESULT    the file for the result: the last status, the address it
//                                  was given and the last page, each after a line feed;
//                                  written whole (temporary file, rename)
//   VELMORA_TEST_BROWSER_DECISION  "allow" (default) or "deny" on the authorisation page
//   VELMORA_CA_BUNDLE              the CA to trust, as for the program
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/Error.h"
#include "curl/Curl.h"
#include "curl/GlobalScope.h"

namespace {

std::string Environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A query value decoded as a browser reads it: "+" is a space, %XX a byte.
std::string Decoded(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The value of key in the query of url, as written.
std::string QueryValue(const std::string& url, const std::string& key) {
    const auto query = url.find('?');
    if (query == std::string::npos) {
        return {};
    }
    std::size_t start = query + 1;
    while (start <= url.size()) {
        std::size_t end = url.find('&', start);
        if (end == std::string::npos) {
            end = url.size();
        }
        const std::string pair = url.substr(start, end - start);
        if (pair.rfind(key + "=", 0) == 0) {
            return pair.substr(key.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

// "scheme://host:port" of url.
std::string Origin(const std::string& url) {
    const auto hostStart = url.find("://");
    return url.substr(0, url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3));
}

void WriteResult(int status, const std::string& url, const std::string& page) {
    const std::string path = Environment("VELMORA_TEST_BROWSER_RESULT", "");
    if (path.empty()) {
        return;
    }
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << status << '\n' << url << '\n' << page;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 1;
    }
    const curl::GlobalScope curlGlobal;
    const std::string url = argv[1];
    curl::DataResponse page;
    try {
        int status =
            curl::Get(url, &page, nullptr, true, 30, false, true, "", curl::DefaultIPResolution);
        if (status == 200 &&
            page.data().find("action=\"/oauth2/authorize\"") != std::string::npos) {
            // The authorisation page: press the button the test asked for.
            std::string form = "decision=" + Environment("VELMORA_TEST_BROWSER_DECISION", "allow");
            for (const char* key : {"client_id", "redirect_uri", "response_type", "state"}) {
                form += std::string("&") + key + "=" +
                        curl::URLEncode(Decoded(QueryValue(url, key)).c_str());
            }
            const curl::HeaderMap headers{{"Content-Type", "application/x-www-form-urlencoded"}};
            status = curl::Post(Origin(url) + "/oauth2/authorize", form.data(),
                                static_cast<int>(form.size()), &page, &headers, true, 30, false,
                                true, "", curl::DefaultIPResolution);
        }
        WriteResult(status, url, page.data());
    } catch (const Brisvane::Error& e) {
        WriteResult(0, url, e.message());
    }
    return 0;
}
