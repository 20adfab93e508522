/*
 * Builds throw-away TLS material by running the openssl tool in a shell: two self-signed CAs, then
 * a localhost key and signing request, signed by the first CA with an extension file that names
 * localhost and marks the certificate as no CA. Any failing command throws, so construction fails
 * as a whole.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

void Run(const std::string& command) {
    // A nonzero exit status throws; the tool's output is thrown away.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

void MakeCa(const TempDir& dir, const std::string& name) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velmora Test " + name +
        "' -keyout '" + dir.file(name + ".key") + "' -out '" + dir.file(name + ".pem") + "'");
}

}  // namespace

// The header declares _dir before the path strings, so the directory exists before its file()
// builds them.
TestCertificates::TestCertificates()
    : _caFile(_dir.file("ca.pem")),
      _certificateFile(_dir.file("server.pem")),
      _keyFile(_dir.file("server.key")),
      _otherCaFile(_dir.file("other.pem")) {
    MakeCa(_dir, "ca");
    MakeCa(_dir, "other");
    const std::string extensions = _dir.file("server.ext");
    WriteAll(extensions, "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" + _keyFile +
        "' -out '" + _dir.file("server.csr") + "'");
    // -CAcreateserial lets the signing go ahead without an existing serial file for the CA.
    Run("openssl x509 -req -days 2 -in '" + _dir.file("server.csr") + "' -CA '" + _caFile +
        "' -CAkey '" + _dir.file("ca.key") + "' -CAcreateserial -extfile '" + extensions +
        "' -out '" + _certificateFile + "'");
}

}  // namespace testing_support
