#pragma once

#include "platform/Export.h"
#include "platform/ModalLoop.h"
#include "platform/Window.h"

namespace platform {

// Results and commands of a dialog, as on Windows.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// A hidden dialog: a window with a modal loop. Its handlers run on the thread that runs doModal.
// Other threads reach it only through loop(), whose handle stays safe after the dialog is gone; they
// must not keep a pointer to the dialog itself.
class VT_API Dialog : public Window {
public:
    Dialog();
    ~Dialog() override = default;

    // Creates the window (a child of `parent` when given), runs onInitDialog, runs the modal loop on the
    // calling thread, and when the loop has ended destroys the window and returns the end's result.
    // -1 when the window cannot be created. A dialog runs modally once: an end that comes before or
    // during the initialisation ends the loop as soon as it starts.
    int doModal(Window* parent = nullptr);

    // Ends the modal loop; any thread. The first end decides the result.
    void endDialog(int result) { loop_.end(result); }

    // Any thread: the command (IDOK runs onOK, IDCANCEL onCancel, others nothing) or the close request
    // (onClose), handled on the dialog's thread. False when the loop has ended.
    bool postCommand(int id);
    bool postClose() { return loop_.handle().requestClose(); }

    ModalLoop::Handle loop() const { return loop_.handle(); }

protected:
    virtual void onInitDialog() {}
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    // The close request, by default the same as cancel.
    virtual void onClose() { onCancel(); }

private:
    ModalLoop loop_;
};

} // namespace platform
