#pragma once
// A hash map that walks its entries in the order they were first inserted, so that every walk
// (and every "the last one wins") gives the same result on every run.

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class InsertionOrderedMap {
public:
    using Entry = std::pair<Key, Value>;

    // The value under key; a new entry (default value) goes last.
    Value& operator[](const Key& key) {
        auto [position, inserted] = m_index.try_emplace(key, m_entries.size());
        if (inserted) m_entries.emplace_back(key, Value());
        return m_entries[position->second].second;
    }

    // Replaces the value of an existing entry in place, or appends a new one.
    void set(const Key& key, Value value) { (*this)[key] = std::move(value); }
    // Appends a new entry; false (and nothing changed) when key is already there.
    bool insert(const Key& key, Value value) {
        auto [position, inserted] = m_index.try_emplace(key, m_entries.size());
        if (inserted) m_entries.emplace_back(key, std::move(value));
        return inserted;
    }

    bool contains(const Key& key) const { return m_index.count(key) != 0; }
    // The value under key, or nullptr.
    Value* find(const Key& key) {
        auto position = m_index.find(key);
        return position == m_index.end() ? nullptr : &m_entries[position->second].second;
    }
    const Value* find(const Key& key) const {
        auto position = m_index.find(key);
        return position == m_index.end() ? nullptr : &m_entries[position->second].second;
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<Key, std::size_t, Hash> m_index;
};
