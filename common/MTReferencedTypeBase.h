#pragma once

#include "common/Export.h"
#include "common/ReferenceCount.h"

#include <type_traits>

namespace MTObjects {

template <class T>
class THolder;

// Base of every object shared between threads. Objects are never deleted explicitly: the last
// THolder to let go releases the count to zero and the object deletes itself on that thread.
// Interfaces that one object combines derive from this class virtually, so the object keeps one count.
class VT_API MTReferencedTypeBase {
public:
    MTReferencedTypeBase() noexcept;
    // A copy starts unowned (count 0); assignment keeps the target's count (see ReferenceCount).
    MTReferencedTypeBase(const MTReferencedTypeBase& other) noexcept;
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase& other) noexcept;

    virtual bool IsObjectValid() const = 0;

protected:
    virtual ~MTReferencedTypeBase();

    void AddRef() noexcept;
    bool AddRefIfHeld() noexcept { return refCount.IncrementIfHeld(); }
    void Release() noexcept;
    bool IsValid() const;
    bool IsValid();

private:
    template <class T>
    friend class THolder;

    ReferenceCount refCount;
};

// Owns one reference to a counted object while not empty. A holder itself is not thread-safe:
// two threads that assign the same holder must be ordered by a lock (TLockedHolder does that).
template <class T>
class THolder {
public:
    using ElementType = T;

    THolder() noexcept = default;

    // Implicit on purpose: "THolder<ICall> call = new CallImpl(...)" takes the first reference.
    THolder(T* object) noexcept : ptr(object)
    {
        if (ptr)
            AddRefOf(ptr);
    }

    THolder(const THolder& other) noexcept : ptr(other.ptr)
    {
        if (ptr)
            AddRefOf(ptr);
    }

    THolder(THolder&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }

    // Upcast, e.g. a holder of an implementation passed where an interface holder is expected.
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    THolder(const THolder<U>& other) noexcept : THolder(static_cast<T*>(other.Get()))
    {
    }

    ~THolder()
    {
        if (ptr)
            ReleaseOf(ptr);
    }

    // The new pointer is stored before the old object is released, so a destructor that runs
    // during the release never sees this holder still pointing at the dying object.
    THolder& operator=(const THolder& other) noexcept
    {
        Reset(other.ptr, true);
        return *this;
    }

    THolder& operator=(THolder&& other) noexcept
    {
        if (this != &other) {
            T* incoming = other.ptr;
            other.ptr = nullptr;
            Reset(incoming, false);
        }
        return *this;
    }

    // Run-time checked cast of the held object; empty when the source is empty, the object does
    // not implement T, or the cast or reference throws. The source keeps its own reference.
    template <class S>
    static THolder DynamicCast(const THolder<S>& source) noexcept
    {
        try {
            if constexpr (std::is_convertible_v<S*, T*>)
                return THolder(static_cast<T*>(source.Get()));
            else
                return THolder(dynamic_cast<T*>(source.Get()));
        } catch (...) {
            return THolder();
        }
    }

    // A holder of an object whose memory is known to be there, though its last holder may have let go (its
    // destructor then has yet to finish): empty in that case. For links that must not keep an object alive.
    static THolder IfHeld(T* object) noexcept
    {
        THolder out;
        if (object && BaseOf(object)->AddRefIfHeld())
            out.ptr = object;
        return out;
    }

    bool IsNullOrInvalid() const { return !ptr || !BaseOf(ptr)->IsValid(); }

    T* Get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }
    operator T*() const noexcept { return ptr; }

private:
    using Base = MTReferencedTypeBase;

    static Base* BaseOf(T* object) noexcept
    {
        // const_cast only so that holders of const objects can count them.
        return const_cast<Base*>(static_cast<const Base*>(object));
    }
    static void AddRefOf(T* object) noexcept { BaseOf(object)->AddRef(); }
    static void ReleaseOf(T* object) noexcept { BaseOf(object)->Release(); }

    void Reset(T* incoming, bool addRef) noexcept
    {
        if (incoming && addRef)
            AddRefOf(incoming);
        T* old = ptr;
        ptr = incoming;
        if (old)
            ReleaseOf(old);
    }

    T* ptr = nullptr;
};

} // namespace MTObjects
