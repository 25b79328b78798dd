#include "platform/Window.h"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

std::atomic<std::int64_t> nextHandle{0x10000};

} // namespace

Window::~Window()
{
    destroy();
}

bool Window::create(Window* parent)
{
    if (exists() || (parent != nullptr && (!parent->exists() || parent->destroying_))) {
        return false;
    }
    handle_ = nextHandle.fetch_add(1, std::memory_order_relaxed);
    parent_ = parent;
    if (parent_ != nullptr) {
        parent_->children_.push_back(this);
    }
    return true;
}

void Window::destroy()
{
    if (!exists() || destroying_) {
        return;
    }
    destroying_ = true;
    onDestroy();
    // A child's handler may destroy or delete its siblings: take them one at a time.
    while (!children_.empty()) {
        Window* child = children_.front();
        if (child->destroying_) {
            // Its own destruction, further up the stack, reached this one: let it finish there.
            child->detachFromParent();
        } else {
            child->destroy();
        }
    }
    detachFromParent();
    handle_ = 0;
    destroying_ = false;
}

void Window::detachFromParent()
{
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        parent_ = nullptr;
    }
}

} // namespace platform
