/*
 * Tests importing a root certificate into a certificate folder and removing certificate files. A
 * successful import replaces the folder's file of the same name whole, with owner read-write and
 * read-only for group and others, and leaves no other file behind. A failed import keeps the old
 * file's bytes and leaves no partial copy. Imports of names such as "cert.pem",
 * "my_root_cert_a.pem" or "Root_cert_a.pem" are refused.
 */
#include "monitor/service/config/CertificateFolder.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Sorted so that comparisons against expected lists do not depend on directory iteration order.
// Any leftover temporary file from a copy shows up here as an extra name.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CertificateFolder, ImportedRootReplacesTheOldOneWhole)
{
    vt_test::TempFolder folder;
    vt_test::TempFolder elsewhere;
    vt_test::writeFileBytes(folder.file("root_cert_a.pem"), "old root");
    const std::string source = elsewhere.file("root_cert_a.pem");
    const std::string big(300 * 1024, 'r'); // more than one read of the copy
    vt_test::writeFileBytes(source, big);
    ASSERT_TRUE(monitor::importRootCertificate(folder.path(), source));
    EXPECT_EQ(vt_test::readFileBytes(folder.file("root_cert_a.pem")), big);
    // A single name proves that no temporary file from the copy stayed beside the imported root.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"root_cert_a.pem"});
    const auto permissions = std::filesystem::status(folder.file("root_cert_a.pem")).permissions();
    // Masking with perms::all drops the set-id and sticky bits, so only the 0644 mode bits are
    // compared.
    EXPECT_EQ(permissions & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// A copy that fails once the new file is begun leaves the old root as it was, and no part of the new one.
TEST(CertificateFolder, FailedCopyLeavesTheOldRoot)
{
    vt_test::TempFolder folder;
    vt_test::TempFolder elsewhere;
    vt_test::writeFileBytes(folder.file("root_cert_a.pem"), "old root");
    // A folder opens for reading and then fails the first read.
    std::filesystem::create_directory(elsewhere.file("root_cert_a.pem"));
    // The source is a directory named like a root, so the copy fails after the destination may
    // already have been begun.
    EXPECT_FALSE(monitor::importRootCertificate(folder.path(), elsewhere.file("root_cert_a.pem")));
    EXPECT_EQ(vt_test::readFileBytes(folder.file("root_cert_a.pem")), "old root");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"root_cert_a.pem"});

    // A folder that cannot take the copy.
    vt_test::writeFileBytes(elsewhere.file("root_cert_b.pem"), "b");
    // The destination folder does not exist, so the copy has nowhere to go.
    EXPECT_FALSE(monitor::importRootCertificate(folder.file("missing"), elsewhere.file("root_cert_b.pem")));
    // No folder at all (no settings loaded) is no folder to write to.
    EXPECT_FALSE(monitor::importRootCertificate("", elsewhere.file("root_cert_b.pem")));
    // An empty folder must not resolve to the filesystem root and write the file there.
    EXPECT_FALSE(std::filesystem::exists("/root_cert_b.pem"));
}

TEST(CertificateFolder, ImportOfARootFromTheFolderItselfKeepsIt)
{
    vt_test::TempFolder folder;
    vt_test::writeFileBytes(folder.file("root_cert_a.pem"), "the root");
    // Copying a file onto itself must not empty the destination before the source is read.
    EXPECT_TRUE(monitor::importRootCertificate(folder.path(), folder.file("root_cert_a.pem")));
    EXPECT_EQ(vt_test::readFileBytes(folder.file("root_cert_a.pem")), "the root");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"root_cert_a.pem"});
}

TEST(CertificateFolder, OnlyNamesThatBeginAsARootsAreImported)
{
    vt_test::TempFolder folder;
    vt_test::TempFolder elsewhere;
    for (const char* name : {"cert.pem", "my_root_cert_a.pem", "Root_cert_a.pem"}) {
        SCOPED_TRACE(name);
        vt_test::writeFileBytes(elsewhere.file(name), "x");
        EXPECT_FALSE(monitor::importRootCertificate(folder.path(), elsewhere.file(name)));
    }
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(CertificateFolder, RemoveDeletesTheFile)
{
    vt_test::TempFolder folder;
    vt_test::writeFileBytes(folder.file("root_cert_a.pem"), "x");
    EXPECT_TRUE(monitor::removeCertificateFile(folder.file("root_cert_a.pem")));
    // A second removal finds no file and reports false.
    EXPECT_FALSE(monitor::removeCertificateFile(folder.file("root_cert_a.pem")));
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

} // namespace
