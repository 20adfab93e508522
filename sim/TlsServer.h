// The HTTPS server with a connection loop that answers pipelined requests. cpp-httplib 0.11.4
// waits for the next keep-alive request by polling the socket, but a client that sends
// several requests in one write leaves the later ones decrypted inside OpenSSL, where the
// socket shows nothing: they were never answered. This loop asks OpenSSL first.
#pragma once

#include <httplib.h>

namespace Sim {

class TlsServer : public httplib::SSLServer {
  public:
    using httplib::SSLServer::SSLServer;

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Whether a next request has begun within the keep-alive limit; false when the
    // connection ended or the server is stopping.
    bool nextRequestArrives(SSL* ssl, socket_t sock) const;
};

}  // namespace Sim
