#include "common/FileLogger.h"

#include "platform/PrintfFormat.h"
#include "platform/TextCodec.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A message is cut to this many UTF-16 units.
constexpr size_t kMessageUnits = 10239;
// UTF-8 needs at most three bytes per UTF-16 unit, so this always holds more than a message can keep.
constexpr size_t kFormatBytes = 4 * (kMessageUnits + 1);
constexpr size_t kStartRowHyphens = 73;

const char16_t* levelWord(int type)
{
    switch (type) {
    case CFileLogger::trace:
        return u"Trace   ";
    case CFileLogger::warning:
        return u"Warning ";
    case CFileLogger::error:
        return u"Error   ";
    default:
        return u"Info    ";
    }
}

std::u16string timePrefix()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d - ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return platform::utf8ToUtf16(text);
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The log is created anew, but a process that still writes it keeps it: the file is truncated only
// once this process holds its exclusive lock, and otherwise left alone.
int openLogExclusively(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    // A log names users, channels and addresses: its owner's alone (an older one, made readable, too).
    const int fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CFileLogger::CFileLogger()
    : m_formatBuffer(new char[kFormatBytes])
{
}

CFileLogger::~CFileLogger()
{
    close();
}

void CFileLogger::createLogfile(const char* path, const char* options)
{
    CCritLock guard(m_lock);
    if (m_file >= 0) {
        return;
    }
    setLogOptions(options);
    if (!(m_acceptInfo || m_acceptTrace || m_acceptWarning || m_acceptError)) {
        return;
    }
    m_file = openLogExclusively(path);
    if (m_file < 0) {
        return;
    }
    writeBytes("\xFF\xFE");
    log(info, "Logger started\n%s", std::string(kStartRowHyphens, '-').c_str());
}

void CFileLogger::setLogOptions(const char* options)
{
    struct Word {
        std::string_view word;
        bool CFileLogger::*flag;
    };
    static const Word kWords[] = {
        {"time", &CFileLogger::m_time},
        {"info", &CFileLogger::m_acceptInfo},
        {"warning", &CFileLogger::m_acceptWarning},
        {"error", &CFileLogger::m_acceptError},
        {"trace", &CFileLogger::m_acceptTrace},
    };

    CCritLock guard(m_lock);
    clearFilter();
    std::string rebuilt;
    std::string_view rest = options != nullptr ? options : "";
    // Only the blank separates words, and the first empty word (a leading blank, two blanks in a row,
    // or the end of the text) ends the scan.
    for (;;) {
        const size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        if (word.empty()) {
            break;
        }
        if (equalsNoCase(word, "all")) {
            m_time = m_acceptInfo = m_acceptWarning = m_acceptError = m_acceptTrace = true;
            rebuilt = "all";
            break;
        }
        for (const Word& known : kWords) {
            if (equalsNoCase(word, known.word)) {
                this->*known.flag = true;
                rebuilt += ' ';
                rebuilt += known.word;
            }
        }
        if (blank == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(blank + 1);
    }
    const std::string_view stored = trimmed(rebuilt).substr(0, kOptionsSize - 1);
    stored.copy(m_options, stored.size());
    m_options[stored.size()] = '\0';

    // Whatever the new filter accepts, the change itself is always on record, with its time.
    writeRecord(warning, true, "----------- Logging is now filtered according to option \"%s\" -----------",
                m_options);
}

void CFileLogger::log(int type, const char* format, ...)
{
    CCritLock guard(m_lock);
    if (m_file < 0 || !accepts(type)) {
        return;
    }
    va_list args;
    va_start(args, format);
    writeRecordV(type, m_time, format, args);
    va_end(args);
}

void CFileLogger::close()
{
    CCritLock guard(m_lock);
    if (m_file >= 0) {
        log(info, "Logger closed");
        ::close(m_file);
        m_file = -1;
    }
    clearFilter();
    m_options[0] = '\0';
}

int CFileLogger::acceptInfo() const
{
    CCritLock guard(m_lock);
    return m_acceptInfo ? 1 : 0;
}

int CFileLogger::acceptTrace() const
{
    CCritLock guard(m_lock);
    return m_acceptTrace ? 1 : 0;
}

int CFileLogger::acceptWarning() const
{
    CCritLock guard(m_lock);
    return m_acceptWarning ? 1 : 0;
}

int CFileLogger::acceptError() const
{
    CCritLock guard(m_lock);
    return m_acceptError ? 1 : 0;
}

const char* CFileLogger::getOptionsString() const
{
    CCritLock guard(m_lock);
    return m_options;
}

bool CFileLogger::accepts(int type) const
{
    switch (type) {
    case trace:
        return m_acceptTrace;
    case warning:
        return m_acceptWarning;
    case error:
        return m_acceptError;
    default:
        return m_acceptInfo;
    }
}

void CFileLogger::clearFilter()
{
    m_time = m_acceptInfo = m_acceptWarning = m_acceptError = m_acceptTrace = false;
}

void CFileLogger::writeRecord(int type, bool withTime, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeRecordV(type, withTime, format, args);
    va_end(args);
}

void CFileLogger::writeRecordV(int type, bool withTime, const char* format, va_list args)
{
    if (m_file < 0 || format == nullptr) {
        return;
    }
    std::u16string message = platform::utf8ToUtf16(formatMessage(format, args));
    if (message.size() > kMessageUnits) {
        size_t cut = kMessageUnits;
        if (isHighSurrogate(message[cut - 1])) {
            --cut; // never leave half a character at the end
        }
        message.resize(cut);
    }
    std::u16string record = withTime ? timePrefix() : std::u16string();
    record += levelWord(type);
    record += u": "; // the level word ends in its own blank
    record += message;
    record += u"\r\n";
    writeBytes(platform::utf16ToLeBytes(record));
}

std::string_view CFileLogger::formatMessage(const char* format, va_list args)
{
    const std::string narrowed = platform::narrowPrintfFormat(format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral" // the caller's format, checked where log is called
    const int length = std::vsnprintf(m_formatBuffer.get(), kFormatBytes, narrowed.c_str(), args);
#pragma GCC diagnostic pop
    if (length < 0) {
        return {};
    }
    // Like any C string, the message ends at its first NUL.
    return std::string_view(m_formatBuffer.get(), std::strlen(m_formatBuffer.get()));
}

void CFileLogger::writeBytes(std::string_view bytes)
{
    // The whole record in one write where the system allows; a failed write is dropped unreported.
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

namespace {
std::atomic<CFileLogger*> installedLogger{nullptr};
}

CFileLogger* logger()
{
    if (CFileLogger* installed = installedLogger.load(std::memory_order_acquire))
        return installed;
    // Never destroyed: threads may still log while the process exits.
    static CFileLogger& standIn = *new CFileLogger;
    return &standIn;
}

void installLogger(CFileLogger* processLogger)
{
    installedLogger.store(processLogger, std::memory_order_release);
}
