/*
 * Tests CFileLogger. It writes a byte-order mark and UTF-16LE records, each made of an optional
 * time prefix, a padded level word and the message, ending in CR LF. An option text of
 * blank-separated words selects the accepted levels and whether time is written. setLogOptions
 * rebuilds that text and records the change as a timed Warning. logText decodes a log to UTF-8 and
 * masks the time prefixes so that expectations can be exact. The tests cover option parsing,
 * record bytes, the file's lifecycle, a second process on the same file, and concurrent threads.
 */
#include "common/FileLogger.h"
#include "platform/TextCodec.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// posix_spawn needs environ to pass this process's environment to the helper.
extern char** environ;

namespace fs = std::filesystem;

namespace {

bool isTimePrefixAt(const std::string& text, size_t at)
{
    // A 0 in the shape matches any digit, and every other character must match exactly. Fewer than
    // 15 remaining characters means no prefix.
    static constexpr std::string_view kShape = "00:00:00:000 - ";
    if (at + kShape.size() > text.size()) {
        return false;
    }
    for (size_t k = 0; k < kShape.size(); ++k) {
        const char c = text[at + k];
        if (kShape[k] == '0' ? !(c >= '0' && c <= '9') : c != kShape[k]) {
            return false;
        }
    }
    return true;
}

// The log file's text as UTF-8, with every time prefix "hh:mm:ss:mmm - " shown as "<t>". Fails the test
// unless the file is the byte-order mark FF FE followed by UTF-16LE text that converts back to the same bytes.
std::string logText(const fs::path& path)
{
    const std::string bytes = vt_test::readFileBytes(path);
    // The first two bytes must be the mark, and the body must consist of whole 16-bit units.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << path;
    EXPECT_EQ(bytes.size() % 2, 0u) << path;
    const std::string body = bytes.size() >= 2 ? bytes.substr(2) : std::string();
    const std::string text = platform::utf16ToUtf8(platform::leBytesToUtf16(body));
    // Converting the UTF-8 back to UTF-16LE and comparing it with the body fails on any unit
    // sequence that the round trip alters.
    EXPECT_TRUE(platform::utf16ToLeBytes(platform::utf8ToUtf16(text)) == body) << "not clean UTF-16LE: " << path;

    std::string masked;
    masked.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (isTimePrefixAt(text, i)) {
            masked += "<t>";
            // 15 is the length of the prefix shape, so "<t>" replaces the whole prefix.
            i += 15;
        } else {
            masked += text[i++];
        }
    }
    return masked;
}

// A logger writing to a fresh file in a temporary folder of its own.
struct LogInTempDir {
    // The file is created in the constructor body, after all members exist. path depends on dir,
    // which is declared before it.
    explicit LogInTempDir(const char* options) { log.createLogfile(path.c_str(), options); }

    vt_test::TempFolder dir;
    fs::path path = fs::path(dir.path()) / "test.log";
    CFileLogger log;
};

const std::string kHyphens(73, '-');
// The start record as it appears in masked text: a bare line feed, then 73 hyphens and CR LF. Each
// test adds "<t>" only when its options write time.
const std::string kStart = "Info    : Logger started\n" + kHyphens + "\r\n";
const std::string kClosed = "Info    : Logger closed\r\n";

std::string filterRecord(const std::string& options)
{
    // The record that setLogOptions writes always has a time prefix, even when the options do not
    // include time. It quotes the rebuilt text that getOptionsString returns afterwards.
    return "<t>Warning : ----------- Logging is now filtered according to option \"" + options +
           "\" -----------\r\n";
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// ---- option words ----

struct OptionCase {
    const char* text;
    std::string options;
    bool time, info, trace, warning, error;
};

TEST(FileLoggerOptions, ScanningAndRebuiltTextAndWhatEachLevelWrites)
{
    const std::string longText = repeated("info ", 40);
    // Words match regardless of case and are rebuilt in lower case. Unknown words are dropped, all
    // replaces the whole list, and duplicates are kept. A 200-character text of repeated info
    // words is kept to its first 127 characters.
    const std::vector<OptionCase> cases = {
        {"all", "all", true, true, true, true, true},
        {"ALL", "all", true, true, true, true, true},
        {"info all trace", "all", true, true, true, true, true},
        {"x all", "all", true, true, true, true, true},
        {"error info", "error info", false, true, false, false, true},
        {"info info", "info info", false, true, false, false, false},
        {"Info WARNING Error TiMe", "info warning error time", true, true, false, true, true},
        {"info warning error time", "info warning error time", true, true, false, true, true},
        {"time", "time", true, false, false, false, false},
        {"bogus trace", "trace", false, false, true, false, false},
        {"", "", false, false, false, false, false},
        {nullptr, "", false, false, false, false, false},
        {" info", "", false, false, false, false, false},        // a leading blank ends the scan
        {"info  error", "info", false, true, false, false, false}, // so do two blanks in a row
        {"info ", "info", false, true, false, false, false},
        {"info\terror", "", false, false, false, false, false},  // only the blank separates words
        {"trace,info", "", false, false, false, false, false},
        {longText.c_str(), longText.substr(0, 127), false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? std::string("\"") + c.text + "\"" : std::string("null"));
        // Every case opens its file with "all". The start record is therefore timed and written
        // before the options under test take effect.
        LogInTempDir file("all");
        file.log.setLogOptions(c.text);

        EXPECT_EQ(file.log.getOptionsString(), c.options);
        EXPECT_EQ(file.log.acceptInfo(), c.info ? 1 : 0);
        EXPECT_EQ(file.log.acceptTrace(), c.trace ? 1 : 0);
        EXPECT_EQ(file.log.acceptWarning(), c.warning ? 1 : 0);
        EXPECT_EQ(file.log.acceptError(), c.error ? 1 : 0);

        file.log.log(CFileLogger::info, "i");
        file.log.log(CFileLogger::trace, "t");
        file.log.log(CFileLogger::warning, "w");
        file.log.log(CFileLogger::error, "e");
        // Only the level records follow the new options. Their time prefix appears only if those
        // options include time.
        const std::string t = c.time ? "<t>" : "";
        std::string expected = "<t>" + kStart + filterRecord(c.options);
        expected += c.info ? t + "Info    : i\r\n" : "";
        expected += c.trace ? t + "Trace   : t\r\n" : "";
        expected += c.warning ? t + "Warning : w\r\n" : "";
        expected += c.error ? t + "Error   : e\r\n" : "";
        EXPECT_EQ(logText(file.path), expected);
    }
}

TEST(FileLoggerOptions, FilterChangesWithoutAFileAndLeaveNoFile)
{
    LogInTempDir file("time");
    // A logger opened with time alone leaves no file on disk.
    EXPECT_FALSE(fs::exists(file.path));
    EXPECT_EQ(file.log.getOptionsString(), std::string("time"));

    file.log.setLogOptions("info");
    file.log.log(CFileLogger::info, "dropped");
    // Neither the change to info nor an accepted record creates the file afterwards.
    EXPECT_FALSE(fs::exists(file.path));
    EXPECT_EQ(file.log.getOptionsString(), std::string("info"));
    EXPECT_EQ(file.log.acceptInfo(), 1);
}

// ---- record bytes ----

TEST(FileLoggerRecords, FileBytesFromByteOrderMarkToLoggerClosed)
{
    vt_test::TempFolder dir;
    const fs::path path = fs::path(dir.path()) / "bytes.log";
    {
        CFileLogger log;
        log.createLogfile(path.c_str(), "info");
        log.log(CFileLogger::info, "x");
    } // the destructor closes the log

    const std::string bytes = vt_test::readFileBytes(path);
    // The mark is followed by "Info " in UTF-16LE, where each ASCII character is followed by a
    // zero byte.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\xFF\xFE" "I\0n\0f\0o\0 \0", 12));
    const std::u16string text = u"Info    : Logger started\n" + std::u16string(73, u'-') +
                                u"\r\nInfo    : x\r\nInfo    : Logger closed\r\n";
    // The whole file has no time prefixes, because the options lack time, and ends with the closed
    // record written by the destructor.
    EXPECT_TRUE(bytes == "\xFF\xFE" + platform::utf16ToLeBytes(text));
}

struct RecordCase {
    const char* name;
    std::function<void(CFileLogger&)> write;
    std::string record;
};

TEST(FileLoggerRecords, LevelWordsAndMessageFormatting)
{
    // Levels outside the known ones, whether 7 or negative, are written as Info. %s and %S both
    // take UTF-8. A line feed inside a message stays bare, while the record still ends in CR LF.
    // The message ends at the first NUL that formatting produces. A null format writes no record
    // at all.
    const std::vector<RecordCase> cases = {
        {"info", [](CFileLogger& l) { l.log(CFileLogger::info, "hello %d", 5); }, "Info    : hello 5\r\n"},
        {"trace", [](CFileLogger& l) { l.log(CFileLogger::trace, "t"); }, "Trace   : t\r\n"},
        {"warning", [](CFileLogger& l) { l.log(CFileLogger::warning, "w"); }, "Warning : w\r\n"},
        {"error", [](CFileLogger& l) { l.log(CFileLogger::error, "e"); }, "Error   : e\r\n"},
        {"level 7 is info", [](CFileLogger& l) { l.log(7, "seven"); }, "Info    : seven\r\n"},
        {"negative level is info", [](CFileLogger& l) { l.log(-1, "minus"); }, "Info    : minus\r\n"},
        {"UTF-8 arguments",
         [](CFileLogger& l) { l.log(CFileLogger::info, "%s|%s", "Gr\xC3\xBC\xC3\x9F" "e", "\xF0\x9F\x93\x9E"); },
         "Info    : Gr\xC3\xBC\xC3\x9F" "e|\xF0\x9F\x93\x9E\r\n"},
        {"capital S takes UTF-8 too",
         [](CFileLogger& l) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
             // The compiler checks %S as a wide-string conversion, which is why the warning is
             // suppressed. This logger reads the argument as UTF-8 bytes, like %s.
             l.log(CFileLogger::info, "%S and %s", "Velmar Tolvane\xE2\x84\xA2", "more");
#pragma GCC diagnostic pop
         },
         "Info    : Velmar Tolvane\xE2\x84\xA2 and more\r\n"},
        {"line feed kept", [](CFileLogger& l) { l.log(CFileLogger::info, "a\nb"); }, "Info    : a\nb\r\n"},
        {"empty message", [](CFileLogger& l) { l.log(CFileLogger::info, "%s", ""); }, "Info    : \r\n"},
        {"ends at a NUL", [](CFileLogger& l) { l.log(CFileLogger::info, "ab%cde", '\0'); }, "Info    : ab\r\n"},
        {"percent", [](CFileLogger& l) { l.log(CFileLogger::info, "100%%"); }, "Info    : 100%\r\n"},
        {"null format", [](CFileLogger& l) { l.log(CFileLogger::info, nullptr); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogInTempDir file("info trace warning error");
        c.write(file.log);
        EXPECT_EQ(logText(file.path), kStart + c.record);
    }
}

struct CutCase {
    const char* name;
    std::string message;
    std::u16string kept;
};

TEST(FileLoggerRecords, LongMessagesAreCutTo10239Units)
{
    const std::string tm = "\xE2\x84\xA2";          // one unit, three bytes
    const std::string phone = "\xF0\x9F\x93\x9E";   // two units (a surrogate pair), four bytes
    // The limit counts UTF-16 units, not bytes: 12000 three-byte characters are cut to 10239
    // units. 10238 x plus a pair would need 10240 units, so the pair is dropped whole, together
    // with the y after it.
    const std::vector<CutCase> cases = {
        {"exactly the limit", std::string(10239, 'x'), std::u16string(10239, u'x')},
        {"one over", std::string(10240, 'x'), std::u16string(10239, u'x')},
        {"far over", std::string(50000, 'x'), std::u16string(10239, u'x')},
        {"three-byte characters", repeated(tm, 12000), std::u16string(10239, u'\u2122')},
        {"pair fits", std::string(10237, 'x') + phone, std::u16string(10237, u'x') + u"\U0001F4DE"},
        {"pair not split", std::string(10238, 'x') + phone + "y", std::u16string(10238, u'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogInTempDir file("info");
        file.log.log(CFileLogger::info, "%s", c.message.c_str());
        EXPECT_TRUE(logText(file.path) == kStart + "Info    : " + platform::utf16ToUtf8(c.kept) + "\r\n");
    }
}

int millisecondOfDay(int hour, int minute, int second, int millisecond)
{
    // For example, 01:02:03.004 gives ((60 + 2) × 60 + 3) × 1000 + 4 = 3723004.
    return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

int localMillisecondOfDay()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // tv_nsec / 1000000 truncates to whole milliseconds.
    return millisecondOfDay(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

TEST(FileLoggerRecords, TimePrefixIsTheLocalTimeWithMilliseconds)
{
    LogInTempDir file("info time");
    const int before = localMillisecondOfDay();
    file.log.log(CFileLogger::info, "now");
    const int after = localMillisecondOfDay();

    const std::string text =
        platform::utf16ToUtf8(platform::leBytesToUtf16(vt_test::readFileBytes(file.path).substr(2)));
    const size_t at = text.find("Info    : now\r\n");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 15u);
    // The 15 characters before the record are its time prefix. sscanf reads the four numbers, and
    // isTimePrefixAt additionally checks the fixed digit widths and separators.
    const std::string prefix = text.substr(at - 15, 15);
    int hour = -1, minute = -1, second = -1, millisecond = -1;
    ASSERT_EQ(std::sscanf(prefix.c_str(), "%2d:%2d:%2d:%3d - ", &hour, &minute, &second, &millisecond), 4) << prefix;
    EXPECT_TRUE(isTimePrefixAt(prefix, 0)) << prefix;
    const int logged = millisecondOfDay(hour, minute, second, millisecond);
    // If midnight passes between the two readings, after is smaller than before and the range
    // check is skipped.
    if (after >= before) { // not across midnight
        EXPECT_GE(logged, before) << prefix;
        EXPECT_LE(logged, after) << prefix;
    }
}

// ---- life of a log file ----

TEST(FileLoggerLifecycle, StartAndCloseRecordsOnlyWhenInfoIsAccepted)
{
    // error alone does not accept info, so neither the started nor the closed record is written.
    // The file holds only the Error record, without time.
    LogInTempDir file("error");
    file.log.log(CFileLogger::info, "dropped");
    file.log.log(CFileLogger::error, "kept");
    file.log.close();
    EXPECT_EQ(logText(file.path), "Error   : kept\r\n");
}

TEST(FileLoggerLifecycle, SecondCreateChangesNeitherFileNorOptions)
{
    vt_test::TempFolder dir;
    const fs::path first = fs::path(dir.path()) / "first.log";
    const fs::path second = fs::path(dir.path()) / "second.log";
    CFileLogger log;
    log.createLogfile(first.c_str(), "info");
    // A second createLogfile while a file is open is ignored. No second file appears, the options
    // stay info, and records keep going to the first file.
    log.createLogfile(second.c_str(), "all");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(log.getOptionsString(), std::string("info"));
    EXPECT_EQ(log.acceptTrace(), 0);
    log.log(CFileLogger::info, "still here");
    EXPECT_EQ(logText(first), kStart + "Info    : still here\r\n");
}

TEST(FileLoggerLifecycle, CloseClearsTheFilterAndCreateAfterCloseReplacesTheFile)
{
    LogInTempDir file("info warning");
    file.log.log(CFileLogger::info, "old");
    file.log.close();
    EXPECT_EQ(logText(file.path), kStart + "Info    : old\r\n" + kClosed);
    // close resets the options to empty, so every accept call returns 0 and the error record after
    // it is not written.
    EXPECT_EQ(file.log.getOptionsString(), std::string());
    EXPECT_EQ(file.log.acceptInfo() + file.log.acceptTrace() + file.log.acceptWarning() + file.log.acceptError(), 0);
    file.log.log(CFileLogger::error, "after close");

    // Creating at the same path again starts a fresh file. The old records, including the closed
    // record, are gone, and createLogfile writes no filter record of its own.
    file.log.createLogfile(file.path.c_str(), "info");
    file.log.log(CFileLogger::info, "new");
    EXPECT_EQ(logText(file.path), kStart + "Info    : new\r\n");
}

TEST(FileLoggerLifecycle, EarlierContentOfTheFileIsDiscarded)
{
    vt_test::TempFolder dir;
    const fs::path path = fs::path(dir.path()) / "stale.log";
    // The 5000 bytes of earlier content do not survive: creating the log replaces the file rather
    // than appending to it.
    vt_test::writeFileBytes(path, std::string(5000, 'z'));
    CFileLogger log;
    log.createLogfile(path.c_str(), "info");
    EXPECT_EQ(logText(path), kStart);
}

TEST(FileLoggerLifecycle, UncreatableFileMeansNoLogButAWorkingFilter)
{
    vt_test::TempFolder dir;
    const fs::path path = fs::path(dir.path()) / "missing" / "x.log";
    CFileLogger log;
    // The missing folder means no file can be created. Records are dropped, but options can still
    // be set and read back.
    log.createLogfile(path.c_str(), "all");
    log.log(CFileLogger::info, "dropped");
    log.setLogOptions("error");
    EXPECT_EQ(log.getOptionsString(), std::string("error"));
    EXPECT_FALSE(fs::exists(path));

    log.close();
    // A null path is also passed to createLogfile and then to a log call; the test passes if these
    // calls return normally.
    log.createLogfile(nullptr, "all");
    log.log(CFileLogger::info, "dropped too");
}

TEST(FileLoggerLifecycle, FilterRecordIsWrittenWithTimeEvenWhenNothingIsAccepted)
{
    LogInTempDir file("info");
    // An empty option text still writes its timed filter record, even though it accepts nothing.
    // The error record that follows is dropped.
    file.log.setLogOptions("");
    file.log.log(CFileLogger::error, "dropped");
    file.log.close();
    EXPECT_EQ(logText(file.path), kStart + filterRecord(""));
}

// ---- another process and the same file ----

// Runs the helper that creates the log at `path` with `options`, logs `message` and closes it.
int runSecondProcess(const fs::path& path, const char* options, const char* message)
{
    // The helper program is expected in the directory named by VT_TESTS_DIR.
    const std::string program = VT_TESTS_DIR "/second_logger_process";
    std::vector<std::string> args = {program, path.string(), options, message};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value. Any spawn failure, or a child that did
    // not exit normally, becomes -1, so the caller's ASSERT_EQ against 0 fails.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(FileLoggerProcesses, ASecondProcessLeavesAHeldLogAloneAndRunsWithoutOne)
{
    LogInTempDir file("info");
    file.log.log(CFileLogger::info, "first");

    // While this process holds the file, none of the second process's records reach it, and its
    // exit status of 0 shows that it ran to the end.
    ASSERT_EQ(runSecondProcess(file.path, "all", "second"), 0);
    file.log.log(CFileLogger::info, "first again");
    EXPECT_EQ(logText(file.path), kStart + "Info    : first\r\n" + "Info    : first again\r\n");

    // Once the first process lets go, the second one creates the file anew.
    file.log.close();
    ASSERT_EQ(runSecondProcess(file.path, "all", "second"), 0);
    // After close, the helper with all creates the file anew: every record is timed, and its own
    // started and closed records appear.
    EXPECT_EQ(logText(file.path), "<t>" + kStart + "<t>Info    : second\r\n" + "<t>" + kClosed);
}

// ---- threads ----

TEST(FileLoggerThreads, EveryThreadGetsTheOneProcessLogger)
{
    constexpr int kThreads = 8;
    std::vector<CFileLogger*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] { seen[static_cast<size_t>(t)] = logger(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (CFileLogger* one : seen) {
        // logger() hands every thread the same object.
        EXPECT_EQ(one, logger());
    }

    vt_test::TempFolder dir;
    const fs::path path = fs::path(dir.path()) / "process.log";
    logger()->createLogfile(path.c_str(), "info");
    logger()->log(CFileLogger::info, "through the process logger");
    logger()->close();
    // The process logger writes the same start, record and closed lines as any CFileLogger.
    EXPECT_EQ(logText(path), kStart + "Info    : through the process logger\r\n" + kClosed);
}

TEST(FileLoggerThreads, RecordsFromManyThreadsComeOutWholeAndInCallOrder)
{
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    constexpr int kFilterChanges = 50;
    const size_t kPayload = 1500;

    LogInTempDir file("info time");

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes its index, a running number and 1500 copies of its own letter. A
        // record that is torn or interleaved with another shows up in the parse below.
        threads.emplace_back([&file, t, kPayload] {
            const std::string payload(kPayload, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                file.log.log(CFileLogger::info, "T%d #%d %s", t, i, payload.c_str());
            }
        });
    }
    // Changing the filter between two texts that accept the same keeps every record and adds its own.
    threads.emplace_back([&file] {
        for (int i = 0; i < kFilterChanges; ++i) {
            file.log.setLogOptions(i % 2 == 0 ? "time info" : "info time");
            EXPECT_EQ(file.log.acceptInfo(), 1);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    file.log.close();

    const std::string text = logText(file.path);
    ASSERT_EQ(text.rfind("<t>" + kStart, 0), 0u);
    std::vector<int> next(kThreads, 0);
    int filterRecords = 0;
    bool closed = false;
    // Parsing starts right after the timed start record: 3 characters for "<t>" plus the length of
    // kStart.
    size_t at = 3 + kStart.size();
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "record without CR LF at " << at;
        const std::string line = text.substr(at, end + 2 - at);
        at = end + 2;
        // No record may follow Logger closed.
        ASSERT_FALSE(closed) << "record after Logger closed: " << line.substr(0, 80);
        if (line == filterRecord("time info") || line == filterRecord("info time")) {
            ++filterRecords;
            continue;
        }
        if (line == "<t>" + kClosed) {
            closed = true;
            continue;
        }
        int t = -1, i = -1, consumed = 0;
        // %n stores the offset just past "#i ", so the payload is compared from there.
        ASSERT_EQ(std::sscanf(line.c_str(), "<t>Info    : T%d #%d %n", &t, &i, &consumed), 2) << line.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
        // Each thread's numbers must appear as 0, 1, 2 and so on; a gap or a swap means records
        // came out of call order.
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "thread " << t;
        EXPECT_TRUE(line.substr(static_cast<size_t>(consumed)) ==
                    std::string(kPayload, static_cast<char>('a' + t)) + "\r\n")
            << "torn record of thread " << t;
    }
    EXPECT_TRUE(closed);
    // There must be one filter record per setLogOptions call, and each thread's count must reach
    // 200.
    EXPECT_EQ(filterRecords, kFilterChanges);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[static_cast<size_t>(t)], kRecords) << "thread " << t;
    }
}

} // namespace
