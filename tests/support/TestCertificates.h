#pragma once

#include <string>

namespace testsupport {

// A certificate authority made for one test with the openssl program, in a folder of the test's.
class TestCertificateAuthority {
public:
    TestCertificateAuthority(const std::string& folder, const std::string& name);
    bool Ok() const { return ok_; }
    const std::string& CertFile() const { return cert_; }

    struct Issued {
        bool ok = false;
        std::string cert;
        std::string key;
    };
    // A server certificate with this subject CN and, when not empty, this subjectAltName value
    // ("IP:127.0.0.1", "DNS:localhost").
    Issued Issue(const std::string& name, const std::string& commonName, const std::string& altName) const;
    // Gives an issued certificate new validity dates, these seconds from now, signed again by this authority
    // (a certificate that has expired, or is not valid yet).
    bool Redate(const Issued& issued, long notBeforeSeconds, long notAfterSeconds) const;

private:
    std::string folder_;
    std::string name_;
    std::string cert_;
    std::string key_;
    bool ok_ = false;
};

} // namespace testsupport
