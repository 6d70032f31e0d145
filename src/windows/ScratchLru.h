#pragma once
#include <cstddef>
#include <iterator>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace Quorvel::Windows {

// A small least-recently-used map of GPU scratch sets, most recently used first. Values are owned:
// evicting or clearing an entry destroys it, which releases its buffers.
template <class Key, class Value>
class ScratchLru {
 public:
  explicit ScratchLru(size_t capacity) : capacity_(capacity) {}

  // The entry for key, made the most recently used; nullptr when absent.
  Value* Touch(const Key& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return &entries_.front().second;
      }
    }
    return nullptr;
  }

  // Enters a new most recently used entry (key must be absent) and evicts the least recently used
  // entries beyond the capacity.
  Value& Insert(const Key& key, Value value) {
    entries_.emplace_front(key, std::move(value));
    while (entries_.size() > capacity_) entries_.pop_back();
    return entries_.front().second;
  }

  // Keys from most to least recently used.
  std::vector<Key> Keys() const {
    std::vector<Key> keys;
    keys.reserve(entries_.size());
    for (const auto& e : entries_) keys.push_back(e.first);
    return keys;
  }

  size_t Size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  size_t capacity_;
  std::list<std::pair<Key, Value>> entries_;
};

}  // namespace Quorvel::Windows
