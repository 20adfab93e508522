// The computer's host name and its IPv4 addresses, read once for the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class HostInfo {
  public:
    using Address = std::array<std::uint8_t, 4>;

    // The process's single object, filled on the first call from gethostname and the
    // resolver.
    static const HostInfo& instance();

    // Resolves the given name (empty: no addresses). Never throws; failures are logged and
    // leave the list shorter.
    explicit HostInfo(std::string hostName);

    // Empty when the name could not be read.
    const std::string& hostName() const { return _hostName; }
    // The host's addresses other than 127.0.0.1, in the resolver's order.
    const std::vector<Address>& addresses() const { return _addresses; }

  private:
    std::string _hostName;
    std::vector<Address> _addresses;
};
