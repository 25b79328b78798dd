#pragma once

#include "common/MTReferencedTypeBase.h"
#include "engine/sip/DialogThread.h"
#include "engine/sip/DumCommand.h"

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

// How a command keeps an argument until the dialog thread runs it: a text is copied into a string of the
// command's own (the caller's buffer may go at once), everything else (ints, bools, holders) by value.
template <class A>
struct StoredArgument {
    using Type = std::decay_t<A>;
    static const Type& Pass(const Type& stored) { return stored; }
};

template <>
struct StoredArgument<const char*> {
    using Type = std::string;
    static const char* Pass(const std::string& stored) { return stored.c_str(); }
};

// One call of one member of one object, carried to the dialog thread. The holder keeps the target alive
// until the command is destroyed; a target that is no longer valid when the command runs is not called.
template <class T, class R, class... A>
class DumObjectCommand : public DumCommand {
public:
    using Member = R (T::*)(A...);

    template <class... P>
    DumObjectCommand(MTObjects::THolder<T> target, Member member, P&&... args)
        : target_(std::move(target)), member_(member),
          args_(typename StoredArgument<A>::Type(std::forward<P>(args))...)
    {
    }

    void executeCommand() override
    {
        if (target_.IsNullOrInvalid())
            return;
        std::apply([this](auto&... stored) { ((*target_).*member_)(StoredArgument<A>::Pass(stored)...); }, args_);
    }

private:
    MTObjects::THolder<T> target_;
    Member member_;
    std::tuple<typename StoredArgument<A>::Type...> args_;
};

template <class T, class R, class... A, class... P>
std::unique_ptr<DumCommand> MakeDumObjectCommand(MTObjects::THolder<T> target, R (T::*member)(A...), P&&... args)
{
    return std::make_unique<DumObjectCommand<T, R, A...>>(std::move(target), member, std::forward<P>(args)...);
}

// The thread rule in one place: off the dialog thread, the member call is posted there (in the command
// `wrap` makes of the target and the call) and the answer is true, so the caller returns at once; on the
// dialog thread the answer is false and the caller does the work itself.
template <class Wrap, class T, class R, class... A, class... P>
bool PostWrappedIfOffDialogThread(Wrap wrap, std::type_identity_t<T>* target, R (T::*member)(A...), P&&... args)
{
    if (IsDialogThread())
        return false;
    MTObjects::THolder<T> self(target);
    PostToDialogThread(wrap(self, MakeDumObjectCommand(self, member, std::forward<P>(args)...)));
    return true;
}

template <class T, class R, class... A, class... P>
bool PostIfOffDialogThread(std::type_identity_t<T>* target, R (T::*member)(A...), P&&... args)
{
    return PostWrappedIfOffDialogThread([](const MTObjects::THolder<T>&, std::unique_ptr<DumCommand> call) { return call; },
        target, member, std::forward<P>(args)...);
}
