#pragma once

#include "TempFolder.h"

#include <string>
#include <vector>

namespace vt_test {

// Points the process's logger at a fresh log file for the life of the object (all levels, no time prefix)
// and reads back what was written. The logger holds one file at a time: one capture at a time.
class LogCapture {
public:
    struct Record {
        std::string level; // "Info", "Trace", "Warning" or "Error"
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records written since the capture began (the logger's own opening record left out); a message that holds line breaks stays one record.
    std::vector<Record> records() const;
    // The messages of one level, in order.
    std::vector<std::string> messages(const std::string& level) const;
    // The whole file as UTF-8 text (empty when it cannot be read).
    std::string text() const;

private:
    TempFolder m_folder;
    std::string m_path;
    size_t m_opening = 0;
};

} // namespace vt_test
