#pragma once

#include "common/CritLock.h"
#include "common/Export.h"

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string_view>

// The process's log file: UTF-16LE text with the byte-order mark FF FE, one record per `log` call:
// an optional local time "hh:mm:ss:mmm - ", the level word ("Info    ", "Trace   ", "Warning ", "Error   "),
// ": ", the message and CR LF.
// Which records are written is chosen by option words, compared without regard to case:
// "all", "time", "info", "warning", "error", "trace" (only a blank separates words).
// Every member may be called from any thread; records never interleave.
class VT_API CFileLogger {
public:
    // The `type` argument of `log`; any other value is written as info.
    enum Level { info = 0, trace = 1, warning = 2, error = 3 };

    CFileLogger();
    virtual ~CFileLogger();

    CFileLogger(const CFileLogger&) = delete;
    CFileLogger& operator=(const CFileLogger&) = delete;

    // Applies the options and creates the file anew when at least one level is accepted. Does nothing
    // while a file is open. When the file cannot be created, or another process still writes it,
    // the logger runs without a file and drops every record.
    void createLogfile(const char* path, const char* options);

    // Replaces the filter and writes a warning record naming the new options, whatever they accept.
    void setLogOptions(const char* options);

    // Writes one record when a file is open and the level is accepted. "%s" and "%S" both take UTF-8
    // text; a message longer than 10239 UTF-16 units is cut.
    void log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Writes "Logger closed" (when info is accepted), closes the file and clears the filter.
    void close();

    int acceptInfo() const;
    int acceptTrace() const;
    int acceptWarning() const;
    int acceptError() const;

    // The options now in force, rebuilt from the recognised words (at most 127 characters). The text
    // stays valid until the options change next.
    const char* getOptionsString() const;

private:
    static constexpr size_t kOptionsSize = 128;

    bool accepts(int type) const;
    void clearFilter();
    void writeRecord(int type, bool withTime, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void writeRecordV(int type, bool withTime, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    std::string_view formatMessage(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void writeBytes(std::string_view bytes);

    int m_file = -1;
    bool m_time = false;
    bool m_acceptInfo = false;
    bool m_acceptWarning = false;
    bool m_acceptError = false;
    bool m_acceptTrace = false;
    char m_options[kOptionsSize] = {};
    std::unique_ptr<char[]> m_formatBuffer; // used only under the lock
    mutable CCriticalSection m_lock;
};

// The process's one logger: the one the application object installed at its start, or until then (and in
// programs without one) a logger of common's own that writes nothing until it is given a file.
VT_API CFileLogger* logger();

// Installs the process's logger (null: back to common's own). The logger must outlive its installation.
VT_API void installLogger(CFileLogger* processLogger);
