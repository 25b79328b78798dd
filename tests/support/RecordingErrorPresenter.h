/*
 * Installs itself as the error presenter for its lifetime and records each box's parent, message
 * and caption in `shown` instead of displaying it.
 */
#pragma once

#include "common/ErrorMessageBox.h"

#include <string>
#include <vector>

namespace vt_test {

// Keeps every error box instead of showing it, while it is installed.
class RecordingErrorPresenter : public IErrorMessagePresenter {
public:
    struct ShownBox {
        void* parent;
        std::string message;
        std::string caption;
    };

    RecordingErrorPresenter() { cmnSetErrorMessagePresenter(this); }
    ~RecordingErrorPresenter() override { cmnSetErrorMessagePresenter(nullptr); }
    // A copy would not be installed, yet its destructor would still clear the installed presenter.
    RecordingErrorPresenter(const RecordingErrorPresenter&) = delete;
    RecordingErrorPresenter& operator=(const RecordingErrorPresenter&) = delete;

    void showError(void* parent, const std::string& message, const std::string& caption) override
    {
        shown.push_back({parent, message, caption});
    }

    std::vector<ShownBox> shown;
};

} // namespace vt_test
