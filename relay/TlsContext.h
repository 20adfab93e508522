// The relay's TLS server context: its certificate chain and key, TLS 1.2 at least.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace Relay {

class TlsContext {
  public:
    // Throws std::runtime_error when the files cannot be used.
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    SSL_CTX* get() const { return _context.get(); }

  private:
    struct Free {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    std::unique_ptr<SSL_CTX, Free> _context;
};

}  // namespace Relay
