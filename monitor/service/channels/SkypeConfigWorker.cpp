#include "monitor/service/channels/SkypeConfigWorker.h"

#include "monitor/service/channels/IChannel.h"
#include "platform/UniqueFd.h"

namespace monitor {

CSkypeConfigWorker::CSkypeConfigWorker(std::shared_ptr<IChannel> channel, Post post)
    : m_channel(std::move(channel)), m_post(std::move(post))
{
    // Cancelled through its own wake-up (`cancel`), which the channel's stop also watches: no stop token.
    m_thread.startOrThrow([this](std::stop_token) { run(); });
}

CSkypeConfigWorker::~CSkypeConfigWorker()
{
    cancel();
    m_thread.stop();
}

void CSkypeConfigWorker::run()
{
    const platform::UniqueFd client(m_channel->process()->startConfiguration());
    bool stop = client.valid();
    if (stop) {
        m_post(News::connecting);
        m_cancel.waitReadable(client.get());
    } else {
        // No client to watch (it failed to start, or none is installed): a channel host that runs in
        // configuration mode all the same must not be left running.
        stop = m_channel->process()->getProcessStatus().hostRunning;
    }
    if (stop)
        m_channel->process()->stopGracefully();
    m_ended = true;
    m_post(News::ended);
}

} // namespace monitor
