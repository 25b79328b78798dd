/*
 * Tests rootCertificateFiles, which lists the regular files of a folder whose names start with
 * root_cert_ and end in .pem, sorted by name. A folder it cannot read is reported through an
 * optional error string.
 */
#include "common/RootCertificateFiles.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(RootCertificateFiles, RegularRootFilesByName)
{
    vt_test::TempFolder folder;
    // Only root_cert_a and root_cert_b match: cert.pem and x_root_cert_e.pem lack the leading
    // root_cert_, root_cert_c.txt has the wrong ending, and root_cert_d.pem is a folder. The
    // result is sorted even though b was written first.
    for (const char* name : {"root_cert_b.pem", "root_cert_a.pem", "cert.pem", "root_cert_c.txt", "x_root_cert_e.pem"})
        vt_test::writeFileBytes(folder.file(name), "x");
    std::filesystem::create_directory(folder.file("root_cert_d.pem"));
    std::string error = "unchanged";
    EXPECT_EQ(rootCertificateFiles(folder.path(), &error),
              (std::vector<std::string>{folder.file("root_cert_a.pem"), folder.file("root_cert_b.pem")}));
    // Success leaves the error string as it was.
    EXPECT_EQ(error, "unchanged");
    EXPECT_TRUE(isRootCertificateName("root_cert_.pem"));
    EXPECT_FALSE(isRootCertificateName("root_cert_a.pem.bak"));
}

TEST(RootCertificateFiles, UnreadableFolderSaysWhy)
{
    vt_test::TempFolder folder;
    std::string error;
    EXPECT_TRUE(rootCertificateFiles(folder.file("missing"), &error).empty());
    EXPECT_EQ(error, "cannot read the folder: No such file or directory");
    // Without an error pointer, a missing folder still gives an empty list.
    EXPECT_TRUE(rootCertificateFiles(folder.file("missing")).empty());
}

} // namespace
