// A loopback TCP port held for a server that is started later: the port must be known
// before the server runs when another server has to be told about it first (dropbox-sim's
// registered redirect URI names the relay's port). The socket is bound with SO_REUSEADDR
// and never listens, so a server that binds with SO_REUSEADDR too can bind and listen on the
// same port, while nobody else can once that server listens.
#pragma once

namespace testing_support {

class ReservedPort {
  public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return _port; }

  private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace testing_support
