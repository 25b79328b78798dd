#pragma once

#include "common/Export.h"

#include <string>

// Shows error messages to the person at the screen. The monitor program installs a presenter that opens
// a message box with an error icon; until one is installed (and in programs without a window) the
// messages go to the log.
class VT_API IErrorMessagePresenter {
public:
    virtual ~IErrorMessagePresenter();
    // Returns when the person has closed the box. `parent` is the presenter's own window object, or null
    // for the window that has the keyboard focus.
    virtual void showError(void* parent, const std::string& message, const std::string& caption) = 0;
};

// Installs the presenter (null goes back to the log). The presenter must outlive its installation.
VT_API void cmnSetErrorMessagePresenter(IErrorMessagePresenter* presenter);

// Shows `text` and the system's text for `code` (an errno value, -1 for the calling thread's errno now):
// "<text>\r\nSystem reported following error:\r\n\r\n<system text>", or "System error: <system text>"
// when the text is null or empty.
VT_API void cmnErrorMessageBox(void* parent, const char* text, const char* caption, int code);
