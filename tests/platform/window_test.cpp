#include "platform/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records each destroy handler with what still existed when it ran.
class RecordingWindow : public platform::Window {
public:
    RecordingWindow(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    ~RecordingWindow() override { destroy(); }

    std::function<void()> onDestroyed; // extra work inside the handler

protected:
    void onDestroy() override
    {
        std::string entry = name_;
        for (const Window* child : children()) {
            entry += child->exists() ? " +child" : " -child";
        }
        log_.push_back(entry);
        if (onDestroyed) {
            onDestroyed();
        }
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// A parent window with two children, all created.
struct Family {
    std::vector<std::string> log;
    RecordingWindow parent{"parent", log};
    RecordingWindow first{"first", log};
    RecordingWindow second{"second", log};

    Family()
    {
        parent.create();
        first.create(&parent);
        second.create(&parent);
    }
};

TEST(Window, DestroyRunsOwnHandlerFirstThenChildrenInCreationOrder)
{
    std::vector<std::string> log;
    RecordingWindow dialog("dialog", log), controller("controller", log), inner("inner", log), other("other", log);
    ASSERT_TRUE(dialog.create());
    ASSERT_TRUE(controller.create(&dialog));
    ASSERT_TRUE(inner.create(&controller));
    ASSERT_TRUE(other.create(&dialog));

    dialog.destroy();
    EXPECT_EQ(log, (std::vector<std::string>{"dialog +child +child", "controller +child", "inner", "other"}));
    for (const auto* w : {&dialog, &controller, &inner, &other}) {
        EXPECT_FALSE(w->exists());
        EXPECT_EQ(w->handle(), 0);
        EXPECT_EQ(w->parent(), nullptr);
        EXPECT_TRUE(w->children().empty());
    }

    // The objects live on; destroying again runs no handler, and a window can be made again.
    dialog.destroy();
    controller.destroy();
    EXPECT_EQ(log.size(), 4u);
    EXPECT_TRUE(controller.create());
}

TEST(Window, CreateNeedsALiveParentAndAWindowThatDoesNotExistYet)
{
    std::vector<std::string> log;
    RecordingWindow parent("parent", log), child("child", log);
    EXPECT_FALSE(child.create(&parent));
    ASSERT_TRUE(parent.create());
    ASSERT_TRUE(child.create(&parent));
    EXPECT_FALSE(child.create(&parent));
    EXPECT_FALSE(parent.create());
    EXPECT_NE(parent.handle(), 0);
    EXPECT_NE(parent.handle(), child.handle());
    EXPECT_EQ(child.parent(), &parent);

    // No new children while the parent is being destroyed.
    RecordingWindow late("late", log);
    bool lateCreated = true;
    parent.onDestroyed = [&] { lateCreated = late.create(&parent); };
    parent.destroy();
    EXPECT_FALSE(lateCreated);
}

TEST(Window, DestroyingAChildAloneLeavesItsParent)
{
    Family f;
    f.first.destroy();
    EXPECT_TRUE(f.parent.exists());
    EXPECT_EQ(f.parent.children(), std::vector<platform::Window*>{&f.second});
    f.parent.destroy();
    EXPECT_EQ(f.log, (std::vector<std::string>{"first", "parent +child", "second"}));
}

TEST(Window, DeletedChildObjectLeavesItsParent)
{
    std::vector<std::string> log;
    RecordingWindow parent("parent", log);
    parent.create();
    auto child = std::make_unique<RecordingWindow>("child", log);
    child->create(&parent);
    child.reset();
    EXPECT_TRUE(parent.children().empty());
    parent.destroy(); // would touch the deleted child if it were still listed
    EXPECT_EQ(log, (std::vector<std::string>{"child", "parent"}));
}

TEST(Window, HandlersThatDestroyOtherWindowsRunOnceEach)
{
    Family f;
    // A child's handler destroys its parent (already being destroyed) and its sibling.
    f.first.onDestroyed = [&] {
        f.parent.destroy();
        f.second.destroy();
    };
    f.parent.destroy();
    EXPECT_EQ(f.log, (std::vector<std::string>{"parent +child +child", "first", "second"}));

    // Destroying a child whose handler destroys the parent it is still listed in.
    f.log.clear();
    f.parent.create();
    f.first.create(&f.parent);
    f.first.onDestroyed = [&] { f.parent.destroy(); };
    f.first.destroy();
    EXPECT_EQ(f.log, (std::vector<std::string>{"first", "parent +child"}));
    EXPECT_FALSE(f.parent.exists());
    EXPECT_FALSE(f.first.exists());
}

} // namespace
