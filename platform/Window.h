#pragma once

#include "platform/Export.h"

#include <cstdint>
#include <vector>

namespace platform {

// A window of a program without a display: an object with a parent and children. Destroying a window
// runs its own destroy handler first (its children still exist then), then destroys its children, each
// in the same way, in the order they were created. The C++ objects are not deleted: a destroyed window
// no longer exists, has no parent, and may be created again. A window and its tree belong to one thread.
class VT_API Window {
public:
    Window() = default;
    virtual ~Window(); // destroys the window when it still exists (see onDestroy)
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Makes the window exist, as a child of `parent` when given (which must exist). False when this
    // window exists already or the parent does not.
    bool create(Window* parent = nullptr);

    // Nothing when the window does not exist or is being destroyed.
    void destroy();

    bool exists() const { return handle_ != 0; }
    Window* parent() const { return parent_; }
    const std::vector<Window*>& children() const { return children_; }

    // Non-zero while the window exists and unique in the process, as a window handle is.
    std::int64_t handle() const { return handle_; }

protected:
    // Runs when the window is destroyed. A derived class whose handler must also run when the object
    // is deleted calls destroy() in its own destructor: by the time the base destructor runs, the
    // derived handler can no longer be reached.
    virtual void onDestroy() {}

private:
    void detachFromParent();

    Window* parent_ = nullptr;
    std::vector<Window*> children_;
    std::int64_t handle_ = 0;
    bool destroying_ = false;
};

} // namespace platform
