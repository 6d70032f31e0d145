/*
 * Tests the V4L2 helpers without a camera: node listing on a scratch folder of plain files,
 * capability and card parsing on filled-in structs, and format enumeration on FakeQuery, which
 * answers index queries from maps and returns nothing past each list's end. Size and rate ranges
 * become chosen sizes and rates, and ListNativeTypes flattens formats, sizes and intervals into
 * one list.
 */
#include "platform/camera/v4l2/V4l2Formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include "platform/camera/CameraSystem.h"

namespace {

using namespace Quorvel::Platform::Camera;
namespace fs = std::filesystem;

// A uniquely numbered folder under the system temp directory, deleted with its contents on
// destruction; Touch leaves a one-byte file.
class TempFolder {
 public:
  TempFolder()
      : path_(fs::temp_directory_path() / ("quorvel_v4l2_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  void Touch(const char* name) const { std::ofstream(path_ / name) << "x"; }

 private:
  fs::path path_;
};

TEST(V4l2Formats, VideoNodesInNumericOrder) {
  TempFolder dev;
  // Only video plus digits count, so the last five names are skipped; video10 follows video2
  // because the order is by number, not by text.
  for (const char* n : {"video10", "video2", "video0", "video", "videoX", "vbi0", "media0", "video1a"})
    dev.Touch(n);
  const auto nodes = ListVideoNodes(dev.Path());
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].filename(), "video0");
  EXPECT_EQ(nodes[1].filename(), "video2");
  EXPECT_EQ(nodes[2].filename(), "video10");
  EXPECT_TRUE(ListVideoNodes(dev.Path() / "missing").empty());
}

TEST(V4l2Formats, CaptureNodesAndNames) {
  v4l2_capability caps{};
  caps.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
  caps.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  EXPECT_FALSE(IsVideoCaptureNode(caps));  // the metadata node of a camera
  caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  EXPECT_TRUE(IsVideoCaptureNode(caps));
  // device_caps still says capture, yet the answer is false: the per-node field counts only when
  // capabilities has V4L2_CAP_DEVICE_CAPS.
  caps.capabilities = V4L2_CAP_VIDEO_OUTPUT;  // an old driver without per-node capabilities
  EXPECT_FALSE(IsVideoCaptureNode(caps));
  caps.capabilities = V4L2_CAP_VIDEO_CAPTURE;
  EXPECT_TRUE(IsVideoCaptureNode(caps));

  std::memcpy(caps.card, "Integrated Camera: Integrated C", 32);
  EXPECT_EQ(CardName(caps), "Integrated Camera: Integrated C");
  // card is 32 bytes: without a terminator the name runs to the field's end, otherwise it stops at
  // the first NUL.
  std::memset(caps.card, 'A', sizeof caps.card);  // a full field without terminator
  EXPECT_EQ(CardName(caps), std::string(32, 'A'));
  std::memcpy(caps.card, "USB Cam\0junk", 12);
  EXPECT_EQ(CardName(caps), "USB Cam");
}

TEST(V4l2Formats, RangesGiveCommonSizesAndRates) {
  // Fields are min, max and step of width, then of height; even a range taking every size gives
  // only 16.
  v4l2_frmsize_stepwise any{1, 4096, 1, 1, 4096, 1};
  EXPECT_EQ(SizesInRange(any).size(), 16u);
  v4l2_frmsize_stepwise stepped{640, 1920, 16, 480, 1080, 8};
  const auto sizes = SizesInRange(stepped);
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), Size{1280, 720}), sizes.end());
  // Heights go from 480 by 8: (900 - 480) / 8 = 52.5 is off the step, while 720 gives 30 and width
  // 1280 gives (1280 - 640) / 16 = 40.
  EXPECT_EQ(std::find(sizes.begin(), sizes.end(), Size{1600, 900}), sizes.end());  // 900 is off the step
  EXPECT_EQ(std::find(sizes.begin(), sizes.end(), Size{320, 240}), sizes.end());
  v4l2_frmsize_stepwise odd{100, 150, 1, 100, 150, 1};
  EXPECT_EQ(SizesInRange(odd), (std::vector<Size>{{150, 150}}));

  auto rates = [](const std::vector<v4l2_fract>& v) {
    std::vector<uint32_t> fps;
    for (const auto& f : v) fps.push_back(f.denominator / f.numerator);
    return fps;
  };
  // 1/60 s to 1/5 s keeps the listed rates from 60 to 5; 1/1000 s to 1/900 s holds none of them
  // and gives only its fastest rate, 1000; a zero denominator gives nothing.
  EXPECT_EQ(rates(IntervalsInRange({{1, 60}, {1, 5}, {1, 1}})),
            (std::vector<uint32_t>{60, 50, 30, 25, 24, 20, 15, 10, 5}));
  EXPECT_EQ(rates(IntervalsInRange({{1, 30}, {1, 15}, {1, 1}})), (std::vector<uint32_t>{30, 25, 24, 20, 15}));
  EXPECT_EQ(rates(IntervalsInRange({{1, 1000}, {1, 900}, {1, 1}})), (std::vector<uint32_t>{1000}));
  EXPECT_TRUE(IntervalsInRange({{1, 0}, {1, 5}, {1, 1}}).empty());
}

// Serves the enumeration queries from the public maps; operator[] adds an empty list for an
// unfilled key, which reads as no entries.
class FakeQuery final : public IV4l2FormatQuery {
 public:
  std::vector<uint32_t> formats;
  std::map<uint32_t, std::vector<v4l2_frmsizeenum>> sizes;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<v4l2_frmivalenum>> intervals;

  std::optional<v4l2_fmtdesc> Format(uint32_t index) override {
    if (index >= formats.size()) return std::nullopt;
    v4l2_fmtdesc d{};
    d.index = index;
    d.pixelformat = formats[index];
    return d;
  }
  std::optional<v4l2_frmsizeenum> FrameSize(uint32_t pixelFormat, uint32_t index) override {
    auto& list = sizes[pixelFormat];
    if (index >= list.size()) return std::nullopt;
    return list[index];
  }
  std::optional<v4l2_frmivalenum> FrameInterval(uint32_t pixelFormat, uint32_t w, uint32_t h,
                                                uint32_t index) override {
    auto& list = intervals[{pixelFormat, w, h}];
    if (index >= list.size()) return std::nullopt;
    return list[index];
  }

  static v4l2_frmsizeenum Discrete(uint32_t w, uint32_t h) {
    v4l2_frmsizeenum s{};
    s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s.discrete = {w, h};
    return s;
  }
  static v4l2_frmivalenum Interval(uint32_t num, uint32_t den) {
    v4l2_frmivalenum i{};
    i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    i.discrete = {num, den};
    return i;
  }
};

TEST(V4l2Formats, NativeTypesAreAFlatList) {
  FakeQuery q;
  q.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_H264, V4L2_PIX_FMT_MJPEG};
  q.sizes[V4L2_PIX_FMT_YUYV] = {FakeQuery::Discrete(640, 480), FakeQuery::Discrete(1280, 720)};
  q.intervals[{V4L2_PIX_FMT_YUYV, 640, 480}] = {FakeQuery::Interval(1, 30), FakeQuery::Interval(1001, 15000)};
  q.sizes[V4L2_PIX_FMT_H264] = {FakeQuery::Discrete(1920, 1080)};
  v4l2_frmsizeenum range{};
  range.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  // MJPEG gives a stepwise size range whose sizes each have their own intervals; H264 has a size
  // yet must not appear in the result.
  range.stepwise = {1280, 1920, 640, 720, 1080, 360};
  q.sizes[V4L2_PIX_FMT_MJPEG] = {range};
  v4l2_frmivalenum continuous{};
  continuous.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
  continuous.stepwise = {{1, 30}, {1, 30}, {1, 1}};
  q.intervals[{V4L2_PIX_FMT_MJPEG, 1280, 720}] = {continuous};
  q.intervals[{V4L2_PIX_FMT_MJPEG, 1920, 1080}] = {FakeQuery::Interval(1, 60)};

  const auto types = ListNativeTypes(q);
  struct Want {
    uint32_t subtype, w, h, num, den;
  };
  // Rates are intervals turned over: 1001/15000 s becomes 15000/1001, a size without intervals
  // gets 0/0, and the continuous range 1/30 to 1/30 becomes 30/1.
  const Want want[] = {
      {kSubtypeYuyv, 640, 480, 30, 1},    {kSubtypeYuyv, 640, 480, 15000, 1001},
      {kSubtypeYuyv, 1280, 720, 0, 0},    {kSubtypeMjpeg, 1280, 720, 30, 1},
      {kSubtypeMjpeg, 1920, 1080, 60, 1},
  };
  ASSERT_EQ(types.size(), std::size(want));
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].Subtype, want[i].subtype) << i;
    EXPECT_EQ(types[i].Width, want[i].w) << i;
    EXPECT_EQ(types[i].Height, want[i].h) << i;
    EXPECT_EQ(types[i].FrameRateNumerator, want[i].num) << i;
    EXPECT_EQ(types[i].FrameRateDenominator, want[i].den) << i;
  }
}

TEST(V4l2Formats, DeliveredBuffersConvert) {
  v4l2_pix_format f{};
  f.width = 2;
  f.height = 1;
  f.pixelformat = V4L2_PIX_FMT_YUYV;
  // With bytesperline 0 the conversion still works, so a row's length comes from the width: 2
  // pixels x 2 bytes = 4.
  f.bytesperline = 0;  // left out by some drivers
  const std::vector<uint8_t> yuyv = {235, 128, 16, 128};
  std::vector<uint8_t> dst(8);
  ASSERT_TRUE(ConvertToBgrx(f, yuyv, dst));
  // Y 235 and Y 16 with neutral chroma give a white and a black BGRX pixel.
  EXPECT_EQ(dst, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
  f.pixelformat = V4L2_PIX_FMT_H264;
  EXPECT_FALSE(ConvertToBgrx(f, yuyv, dst));
}

TEST(V4l2CameraSystem, NodesThatAreNotDevicesAreSkipped) {
  TempFolder dev;
  dev.Touch("video0");
  auto cameras = CreateV4l2CameraSystem(dev.Path());
  EXPECT_TRUE(cameras->EnumerateDevices().empty());
  // A plain file named video0 is neither listed nor activated, and a missing video9 fails the same
  // way.
  EXPECT_EQ(cameras->Activate({"Cam", (dev.Path() / "video0").string()}).Failure, ActivateFailure::Activate);
  EXPECT_EQ(cameras->Activate({"Cam", (dev.Path() / "video9").string()}).Failure, ActivateFailure::Activate);
  EXPECT_TRUE(CreateCameraSystem() != nullptr);
}

TEST(V4l2CameraSystem, ErrnoStatusCodes) {
  // errno 22 is 0x16, the low bits of 0x80070016; errno 1 also gives a failing, negative status.
  EXPECT_EQ(static_cast<uint32_t>(CameraStatusFromErrno(22)), 0x80070016u);
  EXPECT_LT(CameraStatusFromErrno(1), 0);
}

}  // namespace
