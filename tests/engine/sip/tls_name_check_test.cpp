/*
 * Tests that an armed TlsNameCheck makes an ordinary OpenSSL client handshake fail unless the
 * server's certificate names the host configured for that peer, and that TlsTrustFolder gathers
 * root certificate files into one cafile. OneShotTlsServer serves a single handshake on a loopback
 * port from a background thread, while handshake() connects to it and verifies the chain against a
 * CA file. The fixture clears the expected peers and arms the check before each test, then disarms
 * it and clears the peers afterwards. Each test sets the peers it expects with ExpectPeer before
 * any handshake.
 */
#include "engine/sip/TlsNameCheck.h"
#include "engine/sip/TlsTrustFolder.h"

#include "support/TempFolder.h"
#include "support/TestCertificates.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using vt_test::TempFolder;
using testsupport::TestCertificateAuthority;

// One TLS server on 127.0.0.1 that accepts a single handshake with the given certificate.
class OneShotTlsServer {
public:
    // The address is value-initialised, so sin_port is 0 and the kernel picks a free port.
    OneShotTlsServer(const std::string& cert, const std::string& key)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listenFd_, 1);
        // Because the port was left to the kernel, getsockname is the only way to learn which one
        // was bound.
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Exactly one connection is accepted. If accept fails because the destructor shut the
        // socket down before any client came, the thread returns without a handshake.
        thread_ = std::thread([this] {
            int fd = accept(listenFd_, nullptr, nullptr);
            if (fd < 0)
                return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // The result is ignored: each test judges the handshake only from the client's side.
            SSL_accept(ssl); // fails when the client refuses the certificate
            SSL_free(ssl);
            close(fd);
        });
    }
    ~OneShotTlsServer()
    {
        // Shutting the listening socket down lets a thread still blocked in accept return, so join
        // cannot wait forever when no client connected.
        shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        close(listenFd_);
        SSL_CTX_free(ctx_);
    }
    int Port() const { return port_; }

private:
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A client handshake the way the TLS transport makes it: the chain is verified against the trust folder.
bool handshake(int port, const std::string& caFile)
{
    // SSL_VERIFY_PEER with no callback makes SSL_connect fail whenever the server's chain does not
    // lead to caFile. No host name is set on the connection here, so any name matching is left to
    // TlsNameCheck.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Only a return of 1 is a completed handshake; 0 and negative values both count as
        // refused.
        ok = SSL_connect(ssl) == 1;
        SSL_free(ssl);
    }
    // Clears the thread's OpenSSL error queue so that a refused handshake's errors do not carry
    // over into the next case.
    ERR_clear_error();
    close(fd);
    SSL_CTX_free(ctx);
    return ok;
}

// Each test starts with no expected peers and the check armed, and each ends disarmed, so clients
// made by other tests are not checked.
class TlsNameCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN); // a refused handshake closes the socket under the other side
        TlsNameCheck::ForgetPeers();
        TlsNameCheck::Arm();
    }
    void TearDown() override
    {
        TlsNameCheck::Disarm();
        TlsNameCheck::ForgetPeers();
    }
};

// A name only passes in its own SAN kind: an address must be in SAN IP and a host name in SAN DNS,
// or in the CN when there is no SAN. An address given only as a CN, a chain from another CA, and
// an unconfigured peer are all refused.
TEST_F(TlsNameCheckTest, CertificateMustNameTheConfiguredHostOrAddress)
{
    TempFolder folder;
    TestCertificateAuthority ca(folder.path(), "test-ca");
    TestCertificateAuthority otherCa(folder.path(), "other-ca");
    ASSERT_TRUE(ca.Ok());
    ASSERT_TRUE(otherCa.Ok());

    struct Case {
        const char* name;
        const char* commonName;
        const char* altName;
        bool fromOtherCa;
        const char* configuredHost; // "" : nothing configured for this peer
        bool accepted;
    };
    const Case cases[] = {
        {"address in SAN IP", "pbx", "IP:127.0.0.1", false, "127.0.0.1", true},
        {"host name in SAN DNS", "pbx", "DNS:localhost", false, "localhost", true},
        {"host name as CN without SAN", "localhost", "", false, "localhost", true},
        {"address only as CN", "127.0.0.1", "", false, "127.0.0.1", false},
        {"another host name", "pbx", "DNS:other.example", false, "localhost", false},
        {"another address", "pbx", "IP:127.0.0.2", false, "127.0.0.1", false},
        {"address certificate for a host name", "pbx", "IP:127.0.0.1", false, "localhost", false},
        {"name certificate for an address", "pbx", "DNS:localhost", false, "127.0.0.1", false},
        {"another CA", "pbx", "IP:127.0.0.1", true, "127.0.0.1", false},
        {"peer nobody configured", "pbx", "IP:127.0.0.1", false, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& issuer = c.fromOtherCa ? otherCa : ca;
        // The counter gives each certificate its own file stem (server0, server1, …), so no case
        // reuses the files of an earlier one.
        auto issued = issuer.Issue("server" + std::to_string(n++), c.commonName, c.altName);
        ASSERT_TRUE(issued.ok);
        // Forgetting inside the loop keeps a name expected in one case from letting a later case
        // pass.
        TlsNameCheck::ForgetPeers();
        TlsNameCheck::ExpectPeer(c.configuredHost);
        OneShotTlsServer server(issued.cert, issued.key);
        // The client always trusts only ca's file, so the "another CA" case fails on the chain
        // rather than on the name.
        EXPECT_EQ(handshake(server.Port(), ca.CertFile()), c.accepted);
    }
}

// The certificate names other.example and no peer is expected, so the handshake can only succeed
// if the disarmed check leaves it alone. Arming again afterwards restores the state the fixture
// set up.
TEST_F(TlsNameCheckTest, DisarmedCheckLeavesOtherClientsAlone)
{
    TempFolder folder;
    TestCertificateAuthority ca(folder.path(), "test-ca");
    auto issued = ca.Issue("server", "pbx", "DNS:other.example");
    ASSERT_TRUE(issued.ok);
    TlsNameCheck::Disarm();
    OneShotTlsServer server(issued.cert, issued.key);
    EXPECT_TRUE(handshake(server.Port(), ca.CertFile()));
    TlsNameCheck::Arm();
}

TEST_F(TlsNameCheckTest, PeerAddressSelectsTheExpectedNames)
{
    TlsNameCheck::ExpectPeer("127.0.0.1");
    TlsNameCheck::ExpectPeer("localhost");
    TlsNameCheck::ExpectPeer("192.0.2.77");
    auto names = TlsNameCheck::NamesForPeer("127.0.0.1");
    EXPECT_EQ(names.address, "127.0.0.1");
    ASSERT_EQ(names.hostNameCount, 1);
    EXPECT_EQ(names.hostNames[0], "localhost");
    auto mapped = TlsNameCheck::NamesForPeer("::ffff:192.0.2.77");
    EXPECT_EQ(mapped.address, "192.0.2.77");
    auto none = TlsNameCheck::NamesForPeer("198.51.100.1");
    EXPECT_TRUE(none.address.empty());
    EXPECT_EQ(none.hostNameCount, 0);
}

// Only root_cert_*.pem files count, so other.pem and root_cert_c.txt are skipped. A file that
// lacks a final newline gets one, which gives "AAA\nBBB\n".
TEST(TlsTrustFolder, CollectsEveryRootCertificateFileAndRemovesItself)
{
    TempFolder certificates;
    vt_test::writeFileBytes(certificates.file("root_cert_a.pem"), "AAA\n");
    vt_test::writeFileBytes(certificates.file("root_cert_b.pem"), "BBB");
    vt_test::writeFileBytes(certificates.file("other.pem"), "OTHER\n");
    vt_test::writeFileBytes(certificates.file("root_cert_c.txt"), "TXT\n");
    std::string error;
    std::string path;
    {
        auto trust = TlsTrustFolder::Create(certificates.path(), error);
        ASSERT_TRUE(trust) << error;
        path = trust->Path();
        EXPECT_EQ(trust->RootCount(), 2);
        EXPECT_EQ(vt_test::readFileBytes(path + "/cafile.pem"), "AAA\nBBB\n");
    }
    // The trust object went out of scope at the end of the block, and its folder must be gone with
    // it.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "removed at the end";
}

// With no roots, the cafile still holds a PEM certificate, yet RootCount reports 0.
TEST(TlsTrustFolder, WithoutRootsTrustsNothingButStillHoldsACertificate)
{
    TempFolder certificates;
    std::string error;
    auto trust = TlsTrustFolder::Create(certificates.path(), error);
    ASSERT_TRUE(trust) << error;
    EXPECT_EQ(trust->RootCount(), 0);
    EXPECT_NE(vt_test::readFileBytes(trust->Path() + "/cafile.pem").find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(TlsTrustFolder, MissingFolderIsAnError)
{
    std::string error;
    // Create returns an empty result and fills `error` when the folder cannot be read.
    EXPECT_FALSE(TlsTrustFolder::Create("/nonexistent/velmar-certificates", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
