#pragma once

#include "engine/api/IAttachedData.h"
#include "engine/sl/ParamListHolder.h"

#include <mutex>
#include <string>

// Attached data over a parameter list. The object is shared between copies of a call's CallInfo,
// so the caller's thread may set an entry while the dialog thread writes the text of an earlier
// INFO: the lock keeps those apart.
class AttachedDataImpl : public IAttachedData {
public:
    AttachedDataImpl();

    void Clear() override;
    __tag_SL_ERROR Set(const char* key, const char* value) override;
    const char* Get(const char* key) override;
    char* ToText(char* buffer, int length) override;

    // The whole text form, uncut.
    std::string Text();

protected:
    ~AttachedDataImpl() override = default;

private:
    std::mutex lock;
    SL::ParamListHolder list{INVALID_SL_HANDLE};
};

// A new, empty attached-data object.
void CreateAttachedData(MTObjects::THolder<IAttachedData>* out);
