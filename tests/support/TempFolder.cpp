/*
 * Creates a unique temporary folder per object and removes it again. The whole-file helpers report
 * I/O trouble as test failures, except readFileIfAny(), which returns an empty result instead.
 */
#include "TempFolder.h"

#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vt_test {

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one, and mkdtemp replaces the trailing XXXXXX in
    // place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vt-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
    }
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFileBytes(const std::string& path)
{
    std::string bytes;
    std::string error;
    if (platform::readWholeFile(path, bytes, &error) != platform::ReadStatus::Read)
        ADD_FAILURE() << "cannot read " << path << (error.empty() ? "" : ": " + error);
    return bytes;
}

std::string readFileIfAny(const std::string& path)
{
    std::string bytes;
    platform::readWholeFile(path, bytes, nullptr);
    return bytes;
}

void writeFileBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the stream, so a failed write surfaces in good().
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string utf16FileBytes(std::string_view utf8Text)
{
    // A leading FF FE byte-order mark is followed by little-endian units, so "A" becomes FF FE 41
    // 00.
    return "\xFF\xFE" + platform::utf16ToLeBytes(platform::utf8ToUtf16(utf8Text));
}

} // namespace vt_test
