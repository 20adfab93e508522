/*
 * Reads the host name once per process and resolves it to its IPv4 addresses; instance builds the
 * single object on first use, and the constructor does the lookup and leaves the loopback address
 * out.
 */
#include "windows/HostInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/Trace.h"

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::string ReadHostName() {
    char buffer[512] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the name fills the
    // rest.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        ASSERT(false);
        TRACE("Failed to get host name: %d\n", errno);
        return {};
    }
    TRACE("Host name: [%s]\n", buffer);
    return buffer;
}

}  // namespace

const HostInfo& HostInfo::instance() {
    static const HostInfo info(ReadHostName());
    return info;
}

HostInfo::HostInfo(std::string hostName) : _hostName(std::move(hostName)) {
    if (_hostName.empty()) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* raw = nullptr;
    const int result = ::getaddrinfo(_hostName.c_str(), nullptr, &hints, &raw);
    // Owned before the result is checked, so the list is freed on every path out.
    const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (result != 0) {
        ASSERT(false);
        TRACE("Failed gethostbyname for IP addresses: %d\n", result);
        return;
    }
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        if (std::strcmp(text, "127.0.0.1") == 0) {
            continue;
        }
        TRACE("HostInfo::initialize: Got IP address [%s]\n", text);
        Address address{};
        // The bytes are copied as they sit in sin_addr, in network order, so the array's first
        // byte is the first number of the dotted form.
        std::memcpy(address.data(), &ipv4.sin_addr, address.size());
        _addresses.push_back(address);
    }
}
