#pragma once

// The channel core's view of its line's state; the engine never calls it.
class IPhoneStatus {
public:
    virtual ~IPhoneStatus() = default;
    virtual int GetState() = 0;
    virtual bool IsRegistered() = 0;
    virtual void SetErrorCode(int sipCode) = 0;
    virtual int GetErrorCode() = 0;
};
