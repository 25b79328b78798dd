#pragma once

#include "engine/api/IContentHandlerFactory.h"

// The line's content factory: an incoming call gets no sound objects from the engine; the line listener
// gives it the channel's audio bridges when the call is announced.
class ContentHandlerFactoryImpl : public IContentHandlerFactory {
public:
    bool IsObjectValid() const override { return true; }

    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>* capture, MTObjects::THolder<ISoundPlayer>* player,
                               CallInfo info) override;

protected:
    ~ContentHandlerFactoryImpl() override = default;
};
