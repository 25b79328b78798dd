/*
 * Joins a caller's text with the system text for an errno value and passes the message to an
 * atomically installed presenter, or logs it as an error when no presenter is installed.
 */
#include "common/ErrorMessageBox.h"

#include "common/ErrorLog.h"
#include "common/FileLogger.h"

#include <atomic>

namespace {

std::atomic<IErrorMessagePresenter*> installedPresenter{nullptr};

} // namespace

IErrorMessagePresenter::~IErrorMessagePresenter() = default;

void cmnSetErrorMessagePresenter(IErrorMessagePresenter* presenter)
{
    installedPresenter.store(presenter);
}

void cmnErrorMessageBox(void* parent, const char* text, const char* caption, int code)
{
    const std::string systemText = getSystemErrorText(code);
    // A null or empty text both take the short "System error:" form.
    const std::string message = text && *text
        ? std::string(text) + "\r\nSystem reported following error:\r\n\r\n" + systemText
        : "System error: " + systemText;
    // A null caption becomes an empty title.
    const std::string title = caption ? caption : "";
    if (IErrorMessagePresenter* presenter = installedPresenter.load()) {
        presenter->showError(parent, message, title);
    } else {
        logger()->log(CFileLogger::error, "Message box [%s]: %s", title.c_str(), message.c_str());
    }
}
