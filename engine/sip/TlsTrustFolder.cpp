/*
 * Gathers the root certificate files that rootCertificateFiles finds under caPath into one PEM
 * bundle and writes it as "cafile.pem" in a new private temporary folder. When no roots are found,
 * the bundle is a single self-signed certificate that nothing can chain to. The object owns the
 * folder, and its destructor deletes the file and then the folder.
 */
#include "engine/sip/TlsTrustFolder.h"

#include "common/RootCertificateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// The TLS layer refuses to start with an empty list of roots. A certificate whose key is thrown away at once
// keeps the list non-empty while trusting nothing: every server is then refused, as it should be.
std::string untrustableRoot()
{
    std::string pem;
    // The key is freed at the end, so nothing can ever sign a certificate that chains to this
    // root.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    BIO* out = BIO_new(BIO_s_mem());
    if (key && cert && name && out) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 60);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>("no trusted root"), -1, -1, 0);
        X509_set_subject_name(cert, name);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // pem stays empty when signing or PEM output fails.
        if (X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_X509(out, cert) == 1) {
            char* data = nullptr;
            // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
            long size = BIO_get_mem_data(out, &data);
            pem.assign(data, static_cast<size_t>(size));
        }
    }
    // OpenSSL's free functions accept null, so cleanup is the same whether or not every allocation
    // succeeded.
    BIO_free(out);
    X509_NAME_free(name);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}

std::string tempBase()
{
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

std::unique_ptr<TlsTrustFolder> TlsTrustFolder::Create(const std::string& caPath, std::string& error)
{
    error.clear();
    // Failure is signalled only through error; an empty list with no error falls through to the
    // untrustable root.
    std::vector<std::string> files = rootCertificateFiles(caPath, &error);
    if (!error.empty())
        return nullptr;

    std::string bundle;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // The stream's state shows whether the file could be opened and read.
        if (!in) {
            error = "cannot read " + file;
            return nullptr;
        }
        bundle += text.str();
        // Each file ends on a line end, so one file's END line never runs into the next file's
        // BEGIN line.
        if (!bundle.empty() && bundle.back() != '\n')
            bundle += '\n';
    }

    if (bundle.empty())
        bundle = untrustableRoot();

    std::string pattern = tempBase() + "/velmar-sip-tls-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    if (!mkdtemp(buffer.data())) {
        error = "cannot create a folder for the TLS layer: " + std::string(strerror(errno));
        return nullptr;
    }
    std::string path(buffer.data());
    // The folder is owned before the write, so an early return still removes the directory.
    // RootCount counts files, so it is 0 when the untrustable root is used.
    std::unique_ptr<TlsTrustFolder> folder(new TlsTrustFolder(path, static_cast<int>(files.size())));
    std::ofstream out(path + "/cafile.pem", std::ios::binary | std::ios::trunc);
    out << bundle;
    out.close();
    if (!out) {
        error = "cannot write " + path + "/cafile.pem";
        return nullptr;
    }
    return folder;
}

TlsTrustFolder::~TlsTrustFolder()
{
    // The file goes first because rmdir removes only an empty directory.
    unlink((path_ + "/cafile.pem").c_str());
    rmdir(path_.c_str());
}
