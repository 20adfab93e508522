/*
 * Binds a loopback TCP socket to a port the kernel picks and keeps it open without listening until
 * the object goes, so the number stays taken.
 */
#include "tests/support/ReservedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testing_support {

ReservedPort::ReservedPort() {
    // SOCK_CLOEXEC keeps this socket out of programs started later with exec.
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is read before close can change it; the socket is closed here because a throwing
        // constructor never reaches the destructor.
        const std::string error = std::strerror(errno);
        ::close(_fd);
        throw std::runtime_error("cannot reserve a port: " + error);
    }
    _port = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() {
    ::close(_fd);
}

}  // namespace testing_support
