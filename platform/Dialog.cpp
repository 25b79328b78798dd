#include "platform/Dialog.h"

namespace platform {

Dialog::Dialog()
{
    // The loop runs its tasks only inside doModal, while this object is alive.
    loop_.setCloseHandler([this] { onClose(); });
}

int Dialog::doModal(Window* parent)
{
    if (!create(parent)) {
        return -1;
    }
    onInitDialog();
    const int result = loop_.run();
    destroy();
    return result;
}

bool Dialog::postCommand(int id)
{
    return loop_.post([this, id] {
        if (id == IDOK) {
            onOK();
        } else if (id == IDCANCEL) {
            onCancel();
        }
    });
}

} // namespace platform
