/*
 * Checks FaceBox equality and Hash. NaN scores of either sign compare equal and hash alike, as do
 * 0.0 and -0.0. A different score, or swapped YMin and XMin, makes boxes unequal. ToString names
 * the members in declaration order.
 */
#include "core/detect/FaceBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Quorvel::Core::Detect::FaceBox;

TEST(FaceBox, EqualityTreatsNaNAsEqualAndSignedZerosAlike) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FaceBox a{0.1, 0.2, 0.3, 0.4, nan};
  FaceBox b{0.1, 0.2, 0.3, 0.4, -nan};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Hash(), b.Hash());

  FaceBox z1{0.0, 0, 0, 0, 1}, z2{-0.0, 0, 0, 0, 1};
  EXPECT_EQ(z1, z2);
  EXPECT_EQ(z1.Hash(), z2.Hash());

  EXPECT_FALSE((FaceBox{0.1, 0.2, 0.3, 0.4, 0.5} == FaceBox{0.1, 0.2, 0.3, 0.4, 0.6}));
  EXPECT_FALSE((FaceBox{0.1, 0.2, 0.3, 0.4, 0.5} == FaceBox{0.2, 0.1, 0.3, 0.4, 0.5}));
}

TEST(FaceBox, TextFormListsMembersInOrder) {
  FaceBox b{0.25, 0.5, 0.75, 1, 0.1};
  EXPECT_EQ(b.ToString(), "FaceBox { YMin = 0.25, XMin = 0.5, YMax = 0.75, XMax = 1, Score = 0.1 }");
}
