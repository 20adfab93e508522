// The relay's log: one line per event on standard error (journald keeps it under systemd).
// Lines never carry a token, a code, an id or the app secret.
#pragma once

#include <mutex>
#include <string>

namespace Relay {

class RelayLog {
  public:
    void line(const std::string& text);

  private:
    std::mutex _mutex;
};

}  // namespace Relay
