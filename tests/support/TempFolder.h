#pragma once

#include <string>
#include <string_view>

namespace vt_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Whole-file helpers for fixtures; they fail the running test on an I/O error.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, std::string_view bytes);

// For a file that a peer or the program under test may not have written (yet): empty then, and no failure.
std::string readFileIfAny(const std::string& path);

// The bytes of a UTF-16LE text file with FF FE holding `utf8Text`, as the configuration is stored.
std::string utf16FileBytes(std::string_view utf8Text);

} // namespace vt_test
