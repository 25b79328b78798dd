#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// A wait of the window's thread for work that blocks (the gateway service starting or stopping, channels
// stopped by force, an account made): the work runs on a thread of its own while the window's thread goes
// on painting under the wait cursor. Input to the windows is dropped meanwhile, so no second command starts
// and no window closes; a box the work shows is shown on the window's thread and answered there.
namespace monitor::ui {

// Runs `work` to its end as above.
void runWhilePainting(const std::function<void()>& work);

// True while a wait runs: the main window then holds back what would touch the channels or run a command.
// On the window's thread.
bool paintingWaitRuns();
// True on the thread that runs a wait's work.
bool onPaintingWorkThread();

// `work`'s result, computed as above.
template <typename Work>
auto whilePainting(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        runWhilePainting(std::forward<Work>(work));
    } else {
        std::optional<Result> result;
        runWhilePainting([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

} // namespace monitor::ui
