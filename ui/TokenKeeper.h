// The access token between the main window and the keyring: read when the window opens and
// written only when it changed, both without the window waiting (the keyring may have to be
// unlocked first, at a password prompt). A token the keyring refused is not offered again.
#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <string>

namespace Velmora {

class TokenKeeper {
  public:
    // Asks for the stored token; loaded runs later with it, unless there is none.
    void load(std::function<void(const std::string& token)> loaded);
    // Starts writing token unless it is empty, the keyring holds it already (or will, once a
    // write on its way is done) or refused it before; false when nothing was started.
    bool keep(const std::string& token);
    // True while a write is on its way.
    bool writing() const { return _writes > 0; }

    // After each write, with its outcome.
    sigc::signal<void(bool stored)> written;

  private:
    void onWritten(const std::string& token, bool stored);

    std::string _stored;
    std::string _refused;
    int _writes = 0;
    // Expires with the keeper: answers from the keyring that come later are dropped.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace Velmora
