/*
 * Builds a server SSL_CTX that refuses anything older than TLS 1.2, loads the certificate chain
 * and the PEM key, and checks that they match, throwing at the first step that fails.
 */
#include "relay/TlsContext.h"

#include <stdexcept>

namespace Relay {

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : _context(SSL_CTX_new(TLS_server_method())) {
    if (!_context || SSL_CTX_set_min_proto_version(_context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(_context.get(), certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(_context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(_context.get()) != 1) {
        throw std::runtime_error("cannot use the certificate '" + certificateFile + "' and key '" +
                                 keyFile + "'");
    }
    // Lets SSL_write report a partial write and be retried from a moved buffer, and has OpenSSL
    // retry internally after non-application records.
    SSL_CTX_set_mode(_context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                         SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY);
}

}  // namespace Relay
