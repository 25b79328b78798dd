/*
 * Checks cmnErrorMessageBox. It joins the caller's text and the system error text, or writes
 * "System error:" with the code text alone when the text is empty or null. While a
 * RecordingErrorPresenter exists, the message, parent and caption reach it and nothing is logged.
 * Without one, the same message goes to the log as an Error record.
 */
#include "common/ErrorMessageBox.h"

#include "support/LogCapture.h"
#include "support/RecordingErrorPresenter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using vt_test::LogCapture;

using vt_test::RecordingErrorPresenter;

struct MessageCase {
    const char* name;
    const char* text;
    int code;
    std::string message;
};

const std::vector<MessageCase> kMessages = {
    {"text and code", "Cannot create account [gw01]", EACCES,
     "Cannot create account [gw01]\r\nSystem reported following error:\r\n\r\nPermission denied (0x0000000D)"},
    {"no text of its own", "", EEXIST, "System error: File exists (0x00000011)"},
    {"null text", nullptr, ENOENT, "System error: No such file or directory (0x00000002)"},
};

TEST(ErrorMessageBox, InstalledPresenterShowsTheMessage)
{
    RecordingErrorPresenter presenter;
    // parentWindow serves only as an address: the presenter must receive exactly the pointer that
    // was passed in.
    int parentWindow = 0;
    LogCapture log;
    for (const MessageCase& c : kMessages) {
        SCOPED_TRACE(c.name);
        // shown is cleared for each case, so the size check sees only this call's message.
        presenter.shown.clear();
        cmnErrorMessageBox(&parentWindow, c.text, "New Gateway", c.code);
        ASSERT_EQ(presenter.shown.size(), 1u);
        EXPECT_EQ(presenter.shown[0].parent, &parentWindow);
        EXPECT_EQ(presenter.shown[0].message, c.message);
        EXPECT_EQ(presenter.shown[0].caption, "New Gateway");
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(ErrorMessageBox, WithoutPresenterTheMessageGoesToTheLog)
{
    for (const MessageCase& c : kMessages) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh capture, so it expects exactly one Error record.
        LogCapture log;
        cmnErrorMessageBox(nullptr, c.text, "New Gateway", c.code);
        EXPECT_EQ(log.messages("Error"), std::vector<std::string>{"Message box [New Gateway]: " + c.message});
    }
}

TEST(ErrorMessageBox, MinusOneTakesTheErrorOfTheFailedCallBefore)
{
    RecordingErrorPresenter presenter;
    // The failed open leaves ENOENT in errno, and the code -1 must pick it up. A null parent still
    // goes to the presenter when one exists.
    ASSERT_EQ(::open("/nonexistent-folder/for-a-test", O_RDONLY), -1);
    cmnErrorMessageBox(nullptr, "Cannot read", "Caption", -1);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].message,
              "Cannot read\r\nSystem reported following error:\r\n\r\nNo such file or directory (0x00000002)");
}

} // namespace
