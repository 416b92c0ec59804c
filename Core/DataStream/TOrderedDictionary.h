// A dictionary that enumerates its entries in the order they were added, as the serialized
// dictionaries are written: keys and values go to the wire in enumeration order, so a
// dictionary read and written again gives the same bytes. Adding a key twice is an error.
// Not thread-safe: like any container, one writer at a time.
#pragma once

#include "appbridge/Platform/Errors.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DataStream::Core
{
template <class TKey, class TValue, class THash = std::hash<TKey>> class TOrderedDictionary
{
public:
    using Entry = std::pair<TKey, TValue>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    using iterator = typename std::vector<Entry>::iterator;

    TOrderedDictionary() = default;
    TOrderedDictionary(std::initializer_list<Entry> entries)
    {
        for (const Entry& entry : entries)
            Add(entry.first, entry.second);
    }

    std::size_t Count() const { return m_Entries.size(); }
    bool Empty() const { return m_Entries.empty(); }

    /// Adds an entry at the end; a key that is already there raises ArgumentError.
    void Add(TKey key, TValue value)
    {
        if (!TryAdd(std::move(key), std::move(value)))
        {
            throw Platform::ArgumentError("An item with the same key has already been added.");
        }
    }

    /// Adds an entry at the end unless the key is already there.
    bool TryAdd(TKey key, TValue value)
    {
        const auto [where, added] = m_Index.try_emplace(key, m_Entries.size());
        if (!added)
        {
            return false;
        }
        m_Entries.emplace_back(std::move(key), std::move(value));
        return true;
    }

    bool ContainsKey(const TKey& key) const { return m_Index.find(key) != m_Index.end(); }

    /// The value of `key`, or null when the key is missing.
    TValue* Find(const TKey& key)
    {
        const auto where = m_Index.find(key);
        return where == m_Index.end() ? nullptr : &m_Entries[where->second].second;
    }
    const TValue* Find(const TKey& key) const { return const_cast<TOrderedDictionary*>(this)->Find(key); }

    bool TryGetValue(const TKey& key, TValue& value) const
    {
        const TValue* found = Find(key);
        if (found != nullptr)
        {
            value = *found;
        }
        return found != nullptr;
    }

    /// The value of `key`; a missing key raises ArgumentError.
    const TValue& At(const TKey& key) const
    {
        const TValue* found = Find(key);
        if (found == nullptr)
        {
            throw Platform::ArgumentError("The given key was not present in the dictionary.");
        }
        return *found;
    }

    /// The value of `key`, added at the end with a default value when missing.
    TValue& operator[](const TKey& key)
    {
        if (TValue* found = Find(key))
        {
            return *found;
        }
        Add(key, TValue{});
        return m_Entries.back().second;
    }

    /// Removes `key`; the other entries keep their order.
    bool Remove(const TKey& key)
    {
        const auto where = m_Index.find(key);
        if (where == m_Index.end())
        {
            return false;
        }
        const std::size_t position = where->second;
        m_Index.erase(where);
        m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(position));
        for (auto& [k, index] : m_Index)
        {
            if (index > position)
                --index;
        }
        return true;
    }

    void Clear()
    {
        m_Entries.clear();
        m_Index.clear();
    }

    void Reserve(std::size_t count)
    {
        m_Entries.reserve(count);
        m_Index.reserve(count);
    }

    const_iterator begin() const { return m_Entries.begin(); }
    const_iterator end() const { return m_Entries.end(); }
    /// Values may be changed through these iterators; keys must not be.
    iterator begin() { return m_Entries.begin(); }
    iterator end() { return m_Entries.end(); }

    /// Same entries in the same order.
    friend bool operator==(const TOrderedDictionary& a, const TOrderedDictionary& b)
    {
        return a.m_Entries == b.m_Entries;
    }

private:
    std::vector<Entry> m_Entries;
    std::unordered_map<TKey, std::size_t, THash> m_Index;
};
} // namespace DataStream::Core
