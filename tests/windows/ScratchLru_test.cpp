#include "windows/ScratchLru.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using Quorvel::Windows::ScratchLru;
using Key = std::array<int, 3>;

// Counts destructions, standing in for a scratch set that releases its buffers.
struct Tracked {
  std::shared_ptr<std::vector<int>> released;
  int id;
  Tracked(std::shared_ptr<std::vector<int>> r, int i) : released(std::move(r)), id(i) {}
  Tracked(Tracked&& o) noexcept : released(std::move(o.released)), id(o.id) {}
  ~Tracked() {
    if (released) released->push_back(id);
  }
};

TEST(ScratchLru, FifthKeyEvictsTheLeastRecentlyUsed) {
  struct Case {
    std::vector<int> calls;          // key ids in call order
    std::vector<int> expectKeys;     // most recent first afterwards
    std::vector<int> expectEvicted;  // in eviction order
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {4, 3, 2, 1}, {}},
      {{1, 2, 3, 4, 5}, {5, 4, 3, 2}, {1}},
      // Using the second key again before the fifth arrives keeps it: the third goes instead.
      {{1, 2, 3, 4, 1, 2, 5}, {5, 2, 1, 4}, {3}},
      {{1, 2, 3, 4, 5, 6, 1}, {1, 6, 5, 4}, {1, 2, 3}},
      {{7, 7, 7}, {7}, {}},
  };
  for (const auto& c : cases) {
    auto released = std::make_shared<std::vector<int>>();
    ScratchLru<Key, Tracked> lru(4);
    for (int id : c.calls) {
      const Key key{id * 10, id * 20, 256};
      if (Tracked* hit = lru.Touch(key)) {
        EXPECT_EQ(hit->id, id);
      } else {
        lru.Insert(key, Tracked(released, id));
      }
    }
    std::vector<int> keys;
    for (const Key& k : lru.Keys()) keys.push_back(k[0] / 10);
    EXPECT_EQ(keys, c.expectKeys);
    EXPECT_EQ(*released, c.expectEvicted);
    lru.Clear();
    EXPECT_EQ(lru.Size(), 0u);
    EXPECT_EQ(released->size(), c.expectEvicted.size() + c.expectKeys.size());
  }
}

}  // namespace
