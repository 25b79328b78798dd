/*
 * Makes a certificate authority with the openssl program, issues leaf certificates signed by it,
 * and re-dates issued certificates through the OpenSSL library. The constructor writes the
 * authority's self-signed certificate and key as `name`.pem and `name`.key in the folder. Issue
 * and Redate both read those two files, so they only succeed once the constructor's run did. Issue
 * leaves a .csr and a .ext file per name beside the certificate and key. Redate overwrites the
 * issued certificate file in place.
 */
#include "TestCertificates.h"

#include "ProgramRunner.h"
#include "TempFolder.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace testsupport {

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name), cert_(folder + "/" + name + ".pem"), key_(folder + "/" + name + ".key")
{
    // -nodes leaves the key unencrypted, so the later openssl runs and PEM_read_PrivateKey (given
    // no password callback) can read it. The critical CA:TRUE and keyCertSign extensions make
    // verifiers accept this certificate as an issuer. Ok() reflects only the program's exit code.
    ok_ = runProgram("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                 "-keyout", key_, "-out", cert_, "-days", "2", "-subj", "/CN=" + name, "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"})
              .exitCode
        == 0;
}

TestCertificateAuthority::Issued TestCertificateAuthority::Issue(
    const std::string& name, const std::string& commonName, const std::string& altName) const
{
    Issued out;
    out.cert = folder_ + "/" + name + ".pem";
    out.key = folder_ + "/" + name + ".key";
    const std::string csr = folder_ + "/" + name + ".csr";
    const std::string ext = folder_ + "/" + name + ".ext";
    vt_test::writeFileBytes(ext, altName.empty() ? "basicConstraints=CA:FALSE\n"
                                                 : "basicConstraints=CA:FALSE\nsubjectAltName=" + altName + "\n");
    // First a new key and a request with the subject CN, then the authority signs the request. The
    // && skips signing when the request failed. The serial is masked to 31 bits so it stays
    // non-negative, and the same name always gets the same serial.
    out.ok = runProgram("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                    "-keyout", out.key, "-out", csr, "-subj", "/CN=" + commonName})
                 .exitCode
            == 0
        && runProgram("openssl", {"x509", "-req", "-in", csr, "-CA", cert_, "-CAkey", key_, "-set_serial",
                                  std::to_string(std::hash<std::string> {}(name) & 0x7fffffff), "-out", out.cert,
                                  "-days", "2", "-extfile", ext})
                   .exitCode
            == 0;
    return out;
}

bool TestCertificateAuthority::Redate(const Issued& issued, long notBeforeSeconds, long notAfterSeconds) const
{
    FILE* certIn = std::fopen(issued.cert.c_str(), "r");
    FILE* keyIn = std::fopen(key_.c_str(), "r");
    X509* cert = certIn ? PEM_read_X509(certIn, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyIn ? PEM_read_PrivateKey(keyIn, nullptr, nullptr, nullptr) : nullptr;
    // Both files are closed before the certificate file is reopened for writing below.
    if (certIn)
        std::fclose(certIn);
    if (keyIn)
        std::fclose(keyIn);
    // X509_gmtime_adj sets each time to now plus the offset, so negative offsets lie in the past:
    // notBefore -7200 and notAfter -3600 give a certificate that expired an hour ago. Changing the
    // dates voids the old signature, hence the new signature with the authority's key.
    bool ok = cert && key && X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeSeconds)
        && X509_gmtime_adj(X509_getm_notAfter(cert), notAfterSeconds) && X509_sign(cert, key, EVP_sha256()) > 0;
    if (ok) {
        FILE* out = std::fopen(issued.cert.c_str(), "w");
        ok = out && PEM_write_X509(out, cert) == 1;
        if (out)
            ok = std::fclose(out) == 0 && ok;
    }
    // Both frees accept null, so this runs on every path.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace testsupport
