#pragma once

#include <cstdint>

namespace monitor {

class CTolvaneMonService;

// The gateway service as the channel manager and the window see it: whether the user may manage it, its
// installation, its state, and the running service's status reports.
class IGatewayService {
public:
    virtual ~IGatewayService() = default;

    // The monitor program's test for administrative rights.
    virtual bool canManageServices() const = 0;
    virtual bool isInstalled() const = 0;
    // Installs the service with its command line; false when that failed or it was installed already.
    virtual bool install() = 0;
    // Starts the installed service; stops it and waits until it stopped. False when that failed.
    virtual bool start() = 0;
    virtual bool stopService() = 0;
    virtual bool isRunning() const = 0;
    // SERVICE_STOPPED 1 ... SERVICE_PAUSED 7; 0 when the query fails; -1 when not installed.
    virtual std::int32_t queryState() const = 0;
    // A report of the running service (in the service's process only).
    virtual void setStatus(std::uint32_t state, std::uint32_t waitHint) = 0;
};

// The gateway service over the service object of this process.
class CGatewayService final : public IGatewayService {
public:
    explicit CGatewayService(CTolvaneMonService& service) : m_service(service) {}

    bool canManageServices() const override;
    bool isInstalled() const override;
    bool install() override;
    bool start() override;
    bool stopService() override;
    bool isRunning() const override;
    std::int32_t queryState() const override;
    void setStatus(std::uint32_t state, std::uint32_t waitHint) override;

private:
    CTolvaneMonService& m_service;
};

} // namespace monitor
