// A connection as cpp-httplib's Stream: first the bytes read already while the request's
// head came in, then the socket (through TLS when there is a session). Reads and writes stop
// at the connection's deadline.
#pragma once

#include <httplib.h>

#include <chrono>

#include "relay/Connection.h"

namespace Relay {

class ConnectionStream : public httplib::Stream {
  public:
    // The socket is made blocking; the connection must outlive the stream.
    explicit ConnectionStream(Connection& connection);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // Sends TLS's close notice, when there is a session.
    void finish();
    // Drops the buffered bytes read so far: what remains is the client's next request.
    void keepUnread();
    // Waits up to `linger` for the client's next request head (with the body it announces)
    // to be buffered whole; true when it is. A client that sends its requests back to back
    // is thus answered by the same thread, without a trip through the gate.
    bool awaitNextRequest(std::chrono::milliseconds linger, std::size_t maxBytes,
                          std::size_t maxBodyBytes);

  private:
    // Sets the socket's time-outs to what is left until the deadline; false when none is.
    bool armTimeouts() const;

    Connection& _connection;
    std::size_t _consumed = 0;
};

}  // namespace Relay
