// A private redis-server for one test: no TCP port, a unix socket in a temporary directory,
// nothing saved to disk. The server process is owned from the moment it is spawned and is
// stopped when the fixture goes.
#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testing_support {

class RedisServerFixture {
  public:
    RedisServerFixture();
    ~RedisServerFixture();
    RedisServerFixture(const RedisServerFixture&) = delete;
    RedisServerFixture& operator=(const RedisServerFixture&) = delete;

    const std::string& socketPath() const { return _socketPath; }
    // The address in velmora-relay's form: unix:PATH.
    std::string address() const { return "unix:" + _socketPath; }
    // Stops the server (SIGTERM); what uses it from now on finds nobody there.
    void stop();
    // A new server on the same socket, empty: connections made before it are dead.
    void restart();
    // Stops the server's process (SIGSTOP) so that it accepts but never answers, and lets it
    // go on again.
    void pause();
    void resume();

  private:
    void launch();

    TempDir _dir;
    std::string _socketPath;
    std::unique_ptr<ChildProcess> _process;
};

}  // namespace testing_support
