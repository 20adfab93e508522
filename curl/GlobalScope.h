// libcurl's global state, set up while a GlobalScope lives. libcurl counts its set-ups and
// tears down only at the last clean-up, so scopes nest: a program's main holds one from its
// first line, before any thread starts, and ConnectionShare holds its own, so the process-wide
// share (a static, destroyed after main returns) is cleaned up before libcurl is.
#pragma once

namespace curl {

class GlobalScope {
  public:
    // Throws Brisvane::Error when libcurl cannot be set up.
    GlobalScope();
    ~GlobalScope();
    GlobalScope(const GlobalScope&) = delete;
    GlobalScope& operator=(const GlobalScope&) = delete;

    // Leaves libcurl set up to the end of the process: for an owner whose handles may still be
    // in use by a thread left running at exit.
    void keepToExit() noexcept { _cleanUp = false; }

  private:
    bool _cleanUp = true;
};

}  // namespace curl
