// Makes a throw-away CA and a certificate for localhost and 127.0.0.1 signed by it.
#pragma once

#include <string>

namespace Sim {

// Writes ca.pem, server.pem and server.key into the directory (created when missing).
// Throws std::runtime_error on failure.
void MakeTestCertificates(const std::string& directory);

}  // namespace Sim
