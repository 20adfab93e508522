/*
 * Tracks which access token the keyring holds and which one it refused, starting reads and writes
 * that answer later; each callback checks the weak _alive handle before it touches the keeper.
 * load fills _stored, keep sets _stored at once and counts the write, and onWritten undoes that on
 * a refusal and reports each outcome through written.
 */
#include "ui/TokenKeeper.h"

#include <utility>

#include "windows/SettingsStore.h"

namespace Velmora {

void TokenKeeper::load(std::function<void(const std::string& token)> loaded) {
    const std::weak_ptr<int> alive = _alive;
    Windows::GetProfileStringAsync(
        Windows::kSettingsSection, Windows::kDropboxAccessTokenEntry,
        [this, alive, loaded = std::move(loaded)](const std::string& token) {
            // An empty read counts as no token, so loaded is not called.
            if (alive.expired() || token.empty()) {
                return;
            }
            // A token written meanwhile is newer than the one read.
            if (_stored.empty()) {
                _stored = token;
            }
            loaded(token);
        });
}

bool TokenKeeper::keep(const std::string& token) {
    if (token.empty() || token == _stored || token == _refused) {
        return false;
    }
    // _stored is set before the write finishes, so a repeated keep of the same token meanwhile
    // starts nothing.
    _stored = token;
    ++_writes;
    const std::weak_ptr<int> alive = _alive;
    Windows::WriteProfileStringAsync(Windows::kSettingsSection, Windows::kDropboxAccessTokenEntry,
                                     token, [this, alive, token](bool stored) {
                                         if (!alive.expired()) {
                                             onWritten(token, stored);
                                         }
                                     });
    return true;
}

void TokenKeeper::onWritten(const std::string& token, bool stored) {
    --_writes;
    if (!stored) {
        _refused = token;
        // The stored token is forgotten only if no later keep has replaced it in the meantime.
        if (_stored == token) {
            _stored.clear();
        }
    }
    written.emit(stored);
}

}  // namespace Velmora
