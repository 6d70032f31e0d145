/*
 * Tests the face detector's anchor grid, its clamped sigmoid, score ordering, box decoding and
 * overlap suppression. Outputs starts every anchor with a score far below any threshold used here,
 * so only the boxes placed with Put can survive Decode. Each test then traces the expected boxes
 * or count through the score threshold and the IoU threshold.
 */
#include "core/detect/BlazeFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors/Exceptions.h"

using namespace Quorvel::Core::Detect;
using Quorvel::Core::IndexOutOfRangeError;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Detector outputs with every score far below the threshold; Put places a box on one anchor.
struct Outputs {
  // 16 floats per anchor for 896 anchors. The first four are the box offsets dx, dy, w and h.
  std::vector<float> regressors = std::vector<float>(896 * 16, 0.0f);
  // A logit of -20 gives a sigmoid near 2e-9, so untouched anchors never pass the threshold.
  std::vector<float> classificators = std::vector<float>(896, -20.0f);
  void Put(int anchor, float logit, float dx, float dy, float w, float h) {
    classificators[anchor] = logit;
    float* r = &regressors[anchor * 16];
    r[0] = dx, r[1] = dy, r[2] = w, r[3] = h;
    for (int k = 4; k < 16; ++k) r[k] = 999;  // keypoints are never decoded
  }
  std::vector<FaceBox> Decode(double score = 0.5, double iou = 0.3) const {
    // The anchors are built once, through the static, and shared by every Decode call.
    static const auto anchors = BlazeFace::GenerateAnchors();
    return BlazeFace::Decode(regressors, classificators, anchors, score, iou);
  }
};

}  // namespace

TEST(BlazeFace, AnchorsAtTheGridBoundaries) {
  const auto a = BlazeFace::GenerateAnchors();
  ASSERT_EQ(a.size(), 896u);
  struct Case {
    int index;
    float cx, cy;
  };
  // Anchors 0 to 511 form a 16x16 grid with two per cell, so 32 make a row: centre 0.5/16 =
  // 0.03125, and index 32 starts row 1 at 0.09375. Anchors 512 to 895 form an 8x8 grid with six
  // per cell: 0.5/8 = 0.0625, the next cell 0.1875, the last 0.9375.
  const Case cases[] = {
      {0, 0.03125f, 0.03125f},   {1, 0.03125f, 0.03125f},   {2, 0.09375f, 0.03125f}, {32, 0.03125f, 0.09375f},
      {510, 0.96875f, 0.96875f}, {511, 0.96875f, 0.96875f}, {512, 0.0625f, 0.0625f}, {517, 0.0625f, 0.0625f},
      {518, 0.1875f, 0.0625f},   {890, 0.9375f, 0.9375f},   {895, 0.9375f, 0.9375f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a[c.index], (Anchor{c.cx, c.cy, 1, 1})) << c.index;
  }
}

TEST(BlazeFace, SigmoidClampsAtHundred) {
  EXPECT_EQ(BlazeFace::Sigmoid(0), 0.5);
  // Inputs beyond plus or minus 100 are clamped, so 150 gives the same value as 100 and
  // Sigmoid(-100) stays positive.
  EXPECT_EQ(BlazeFace::Sigmoid(150), BlazeFace::Sigmoid(100));
  EXPECT_EQ(BlazeFace::Sigmoid(-150), BlazeFace::Sigmoid(-100));
  EXPECT_GT(BlazeFace::Sigmoid(-100), 0);
  EXPECT_TRUE(std::isnan(BlazeFace::Sigmoid(kNaN)));
}

TEST(BlazeFace, CompareByScoreDescending) {
  // The boxes differ only in score. A negative result means the first box ranks ahead of the
  // second.
  auto cmp = [](double a, double b) { return CompareByScoreDescending({0, 0, 0, 0, a}, {0, 0, 0, 0, b}); };
  EXPECT_LT(cmp(2, 1), 0);
  EXPECT_GT(cmp(1, 2), 0);
  EXPECT_EQ(cmp(1, 1), 0);
  // Signed zeros rank alike.
  EXPECT_EQ(cmp(0.0, -0.0), 0);
  EXPECT_GT(cmp(kNaN, -1e300), 0);  // NaN ranks below every number
  EXPECT_LT(cmp(-1e300, kNaN), 0);
  EXPECT_EQ(cmp(kNaN, kNaN), 0);
}

TEST(BlazeFace, DecodesOffsetsRelativeToTheAnchor) {
  Outputs o;
  o.Put(0, 2.0f, 12.8f, -6.4f, 25.6f, 51.2f);
  const auto boxes = o.Decode();
  ASSERT_EQ(boxes.size(), 1u);
  // Offsets are divided by 128 and added to the anchor centre: 12.8/128 ≈ 0.1, so cx ≈ 0.13125. cy
  // ≈ -0.05 + 0.03125 = -0.01875. With h = 0.4, YMin comes to about -0.21875.
  const double cx = 12.8f / 128.0 + 0.03125, cy = -6.4f / 128.0 + 0.03125;
  const double w = 25.6f / 128.0, h = 51.2f / 128.0;
  // FaceBox fields run YMin, XMin, YMax, XMax, Score.
  EXPECT_EQ(boxes[0], (FaceBox{cy - h / 2, cx - w / 2, cy + h / 2, cx + w / 2, BlazeFace::Sigmoid(2.0)}));
  EXPECT_LT(boxes[0].YMin, 0);  // edges are not clamped
}

TEST(BlazeFace, ScoreMustBeStrictlyAboveTheThreshold) {
  Outputs o;
  o.Put(100, 0.0f, 0, 0, 10, 10);  // score exactly 0.5
  EXPECT_TRUE(o.Decode().empty());
  o.classificators[100] = 1e-6f;  // the smallest logits still round to 0.5 exactly
  EXPECT_EQ(o.Decode().size(), 1u);
  // A NaN logit gives a NaN score, which fails the strictly-above test.
  o.classificators[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(o.Decode().empty());
}

TEST(BlazeFace, HighestScoreFirstAndOverlapsDropped) {
  Outputs o;
  o.Put(0, 1.0f, 0, 0, 8, 8);    // top-left
  o.Put(511, 3.0f, 0, 0, 8, 8);  // bottom-right
  o.Put(700, 2.0f, 0, 0, 8, 8);  // middle
  o.Put(701, 2.5f, 0, 0, 8, 8);  // the same box as 700 with a higher score: 700 goes
  // Anchors 0 and 511 lie in opposite corners, 0.0625 wide, so they never overlap. The output is
  // sorted by score: 3, then 2.5, then 1.
  const auto boxes = o.Decode();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Score, BlazeFace::Sigmoid(3));
  EXPECT_EQ(boxes[1].Score, BlazeFace::Sigmoid(2.5));
  EXPECT_EQ(boxes[2].Score, BlazeFace::Sigmoid(1));
}

TEST(BlazeFace, IouExactlyAtTheThresholdDropsTheBox) {
  Outputs o;
  o.Put(600, 3.0f, 0, 0, 20, 20);
  o.Put(601, 2.0f, 7, 3, 20, 20);  // same anchor cell, shifted
  // An IoU threshold of 1.0 keeps both boxes, so their overlap can be measured.
  const auto both = o.Decode(0.5, 1.0);
  ASSERT_EQ(both.size(), 2u);
  const double iou = BlazeFace::Iou(both[1], both[0]);
  ASSERT_GT(iou, 0.1);
  // A threshold equal to the measured IoU drops the lower box, while the next double above keeps
  // it. A box therefore goes when its IoU is at or above the threshold.
  EXPECT_EQ(o.Decode(0.5, iou).size(), 1u);
  EXPECT_EQ(o.Decode(0.5, std::nextafter(iou, 1.0)).size(), 2u);
}

TEST(BlazeFace, IouOfIdenticalAndEmptyBoxes) {
  const FaceBox a{0.1, 0.1, 0.5, 0.5, 1};
  // The IoU of a box with itself is pinned just below 1, not exactly 1.
  EXPECT_LT(BlazeFace::Iou(a, a), 1.0);
  EXPECT_GT(BlazeFace::Iou(a, a), 0.999999);
  const FaceBox point{0.3, 0.3, 0.3, 0.3, 1};
  // A zero-area box has IoU 0 with itself and with any other box.
  EXPECT_EQ(BlazeFace::Iou(point, point), 0);
  EXPECT_EQ(BlazeFace::Iou(point, a), 0);

  Outputs o;
  o.Put(10, 3.0f, 0, 0, 0, 0);  // zero-area boxes are never dropped
  o.Put(11, 2.0f, 0, 0, 0, 0);
  // With IoU 0, below 0.3, neither box suppresses the other.
  EXPECT_EQ(o.Decode().size(), 2u);
}

TEST(BlazeFace, ShortOutputsAreRefusedUpFront) {
  const auto anchors = BlazeFace::GenerateAnchors();
  // reg is one short of 896*16 = 14336 floats, and shortCls is one short of 896.
  const std::vector<float> reg(896 * 16 - 1), cls(896), shortCls(895);
  const std::vector<float> fullReg(896 * 16);
  try {
    BlazeFace::Decode(reg, cls, anchors, 0.5, 0.3);
    FAIL();
  } catch (const IndexOutOfRangeError& e) {
    // Lengths are checked before any decoding, and the message gives both the required count and
    // the actual count.
    EXPECT_STREQ(e.what(), "regressors must have at least 14336 elements, got 14335");
  }
  EXPECT_THROW(BlazeFace::Decode(fullReg, shortCls, anchors, 0.5, 0.3), IndexOutOfRangeError);
  // An anchor span shorter than 896 is refused as well.
  EXPECT_THROW(BlazeFace::Decode(fullReg, cls, std::span(anchors).first(895), 0.5, 0.3),
               IndexOutOfRangeError);
}
