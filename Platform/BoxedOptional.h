// A value that may be missing, held in a heap block of its own: a missing one costs one
// pointer. For fields that are usually missing in records kept in large numbers, where an
// in-place std::optional of a large type would make every record pay for the rare value.
// Copies are deep, like std::optional's.
// Thread-safety: a plain value; const use from any thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace Platform
{
template <class T> class BoxedOptional
{
public:
    /// Missing.
    BoxedOptional() noexcept = default;
    BoxedOptional(std::nullopt_t) noexcept {}
    explicit BoxedOptional(T value) : m_Value(std::make_unique<T>(std::move(value))) {}
    explicit BoxedOptional(const std::optional<T>& value)
        : m_Value(value.has_value() ? std::make_unique<T>(*value) : nullptr)
    {
    }
    BoxedOptional(const BoxedOptional& other)
        : m_Value(other.m_Value ? std::make_unique<T>(*other.m_Value) : nullptr)
    {
    }
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& other)
    {
        if (this != &other)
            m_Value = other.m_Value ? std::make_unique<T>(*other.m_Value) : nullptr;
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(std::nullopt_t) noexcept
    {
        reset();
        return *this;
    }
    BoxedOptional& operator=(std::optional<T> value)
    {
        m_Value = value.has_value() ? std::make_unique<T>(std::move(*value)) : nullptr;
        return *this;
    }

    bool has_value() const noexcept { return m_Value != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    /// The value; it must be present.
    const T& operator*() const noexcept { return *m_Value; }
    T& operator*() noexcept { return *m_Value; }
    const T* operator->() const noexcept { return m_Value.get(); }
    T* operator->() noexcept { return m_Value.get(); }
    /// The value, or null when missing.
    const T* get() const noexcept { return m_Value.get(); }

    /// Makes it present with a new T made from `args`.
    template <class... Args> T& emplace(Args&&... args)
    {
        m_Value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_Value;
    }
    void reset() noexcept { m_Value.reset(); }

    friend bool operator==(const BoxedOptional& a, const BoxedOptional& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const BoxedOptional& a, const std::optional<T>& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }

private:
    std::unique_ptr<T> m_Value;
};
} // namespace Platform
