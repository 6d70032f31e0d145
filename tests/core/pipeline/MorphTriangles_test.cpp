/*
 * Checks the fixed index table Triangles by value and by shape: its length and some known rows,
 * that its rows use all 468 points without repeating a point within a row, and that together they
 * form one consistently wound surface whose only boundary is the face outline. Row reads three
 * consecutive entries as one triangle, and the tests treat the table as 898 rows (2694 / 3).
 */
#include "core/pipeline/MorphTriangles.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

using Quorvel::Core::Pipeline::Triangles;

namespace {

using Tri = std::array<int, 3>;

// Callers keep t below 898; a larger t reads past the table.
Tri Row(size_t t) {
  return {Triangles[3 * t], Triangles[3 * t + 1], Triangles[3 * t + 2]};
}

// The face outline, in order, closing back on its first point.
const std::vector<int> kOutline = {10,  109, 67,  103, 54,  21,  162, 127, 234, 93,  132, 58,
                                   172, 136, 150, 149, 176, 148, 152, 377, 400, 378, 379, 365,
                                   397, 288, 361, 323, 454, 356, 389, 251, 284, 332, 297, 338};

}  // namespace

TEST(MorphTriangles, SizeFirstAndLastRows) {
  ASSERT_EQ(Triangles.size(), 2694u);
  const Tri first[] = {{173, 155, 133}, {246, 33, 7},    {382, 398, 362}, {263, 466, 249}, {308, 415, 324},
                       {78, 95, 191},   {356, 389, 264}, {127, 34, 162},  {368, 264, 389}, {139, 162, 34}};
  for (size_t t = 0; t < std::size(first); ++t) EXPECT_EQ(Row(t), first[t]) << "row " << t;
  EXPECT_EQ(Row(896), (Tri{415, 310, 324}));
  EXPECT_EQ(Row(897), (Tri{191, 95, 80}));
}

TEST(MorphTriangles, EveryPointUsedAndNoTriangleRepeatsAPoint) {
  std::set<int> used;
  for (size_t t = 0; t < 898; ++t) {
    const Tri r = Row(t);
    for (int v : r) {
      EXPECT_LT(v, 468) << "row " << t;
      used.insert(v);
    }
    EXPECT_TRUE(r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) << "row " << t;
  }
  EXPECT_EQ(used.size(), 468u);
}

TEST(MorphTriangles, OneOrientedSurfaceBoundedByTheFaceOutline) {
  // Directed edges: each may occur once; an inner edge must also occur reversed.
  std::map<std::pair<int, int>, int> directed;
  for (size_t t = 0; t < 898; ++t) {
    const Tri r = Row(t);
    // Each triangle adds its three edges in its own winding order, so two neighbours wound the
    // same way meet on an edge in opposite directions.
    for (int k = 0; k < 3; ++k) ++directed[{r[k], r[(k + 1) % 3]}];
  }
  std::map<std::pair<int, int>, int> undirected;
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1) << e.first << "->" << e.second << " runs twice the same way";
    ++undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}];
  }
  // The counts agree: 2 × 1329 shared + 36 boundary = 2694 directed edges, and 468 − 1365 + 898 =
  // 1, as for a disc.
  EXPECT_EQ(undirected.size(), 1365u);

  size_t shared = 0;
  std::set<std::pair<int, int>> boundary;
  for (const auto& [e, n] : undirected) {
    ASSERT_LE(n, 2);
    if (n == 2) {
      ++shared;
      EXPECT_TRUE(directed.count(e) && directed.count({e.second, e.first}));
    } else {
      boundary.insert(e);
    }
  }
  EXPECT_EQ(shared, 1329u);

  std::set<std::pair<int, int>> outline;
  for (size_t i = 0; i < kOutline.size(); ++i) {
    // The modulo closes the loop, joining 338 back to 10.
    const int a = kOutline[i], b = kOutline[(i + 1) % kOutline.size()];
    outline.insert({std::min(a, b), std::max(a, b)});
  }
  EXPECT_EQ(boundary, outline);
}
