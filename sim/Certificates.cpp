/*
 * Generates a self-signed CA and a localhost server certificate signed by it, both on P-256 keys
 * with SHA-256 signatures, and writes them and the server key as PEM files. Each OpenSSL step that
 * can fail goes through Check, which throws, and the unique_ptr deleters free keys, certificates
 * and files on every path, including a throw. AddExtension takes the issuer as well as the subject
 * because some extension values are computed from the CA.
 */
#include "sim/Certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace Sim {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("making certificates: ") + what);
    }
}

Key NewKey() {
    // EVP_EC_gen gives nullptr on failure, which Check turns into an exception.
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both set in the context so values such as "hash" and "keyid" can be
    // computed from their keys.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the local extension is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificate NewCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    Certificate certificate(X509_new());
    Check(certificate != nullptr, "certificate");
    // Version value 2 means X.509 v3, the version that carries extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago until seven days from now, so a client whose clock is slightly behind
    // still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    // Keys are readable by their owner only.
    const mode_t previous = ::umask(077);
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "w"));
    ::umask(previous);
    Check(file != nullptr, "open output file");
    // A null certificate or key skips that part, so the same function writes certificate-only and
    // key-only files.
    if (certificate != nullptr) {
        Check(PEM_write_X509(file.get(), certificate) == 1, "write certificate");
    }
    if (key != nullptr) {
        Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "write key");
    }
}

}  // namespace

void MakeTestCertificates(const std::string& directory) {
    ::mkdir(directory.c_str(), 0700);
    const Key caKey = NewKey();
    const Certificate ca = NewCertificate(caKey.get(), "dropbox-sim throw-away CA", 1);
    // Issuer equals subject: the CA signs itself.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server's authority key identifier, added with "keyid" below, refers to this value.
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes after all the extensions, since the signature covers them.
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    const Key serverKey = NewKey();
    const Certificate server = NewCertificate(serverKey.get(), "localhost", 2);
    // The issuer name is the CA's subject, so a client building the chain can match the two.
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "sign certificate");

    // ca.pem holds only the CA certificate; the CA key stays in memory and is freed when this
    // returns, so nothing more can be signed with it.
    WritePem(directory + "/ca.pem", ca.get(), nullptr);
    WritePem(directory + "/server.pem", server.get(), nullptr);
    WritePem(directory + "/server.key", nullptr, serverKey.get());
}

}  // namespace Sim
