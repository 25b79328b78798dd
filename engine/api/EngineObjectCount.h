#pragma once

#include <cstdint>

// Kinds of engine object that the engine context counts (statistics only).
enum class EngineObjectKind {
    Call,
    Line,
    RegistrationDialogSet,
    InviteDialogSet,
    LineListener,
    CallListener,
    SoundCapture,
    SoundPlayer,
    EngineCommand,
};
inline constexpr int kEngineObjectKindCount = 9;

struct EngineObjectCounts {
    std::int32_t created = 0;
    std::int32_t alive = 0;
};

// A member that counts its owner in the engine context: created and alive on construction, alive
// no more on destruction. A copied owner is a new object and is counted as one. Constructing one
// creates the engine context when it does not exist yet.
class EngineObjectCount {
public:
    explicit EngineObjectCount(EngineObjectKind kind);
    EngineObjectCount(const EngineObjectCount& other);
    EngineObjectCount& operator=(const EngineObjectCount&) noexcept { return *this; }
    ~EngineObjectCount();

private:
    EngineObjectKind kind;
};
