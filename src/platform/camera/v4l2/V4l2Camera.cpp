// The device half of the Video4Linux2 layer: opening nodes, setting the format and streaming through
// memory-mapped buffers. Everything that can be decided without a device lives in V4l2Formats.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/camera/CameraSystem.h"
#include "platform/camera/v4l2/V4l2Formats.h"
#include "platform/camera/v4l2/V4l2Handles.h"

namespace Quorvel::Platform::Camera {
namespace {

// This count is asked of REQBUFS. The driver may grant a different count, and StartStreaming maps
// every buffer it grants.
constexpr uint32_t kStreamingBuffers = 4;
// ReadSample waits at most this long and then returns an empty read with no failure.
constexpr int kReadWaitMs = 2000;

// Repeats the call when a signal interrupts it, so EINTR never reaches callers.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// These errors end the stream instead of asking the caller to retry.
bool DeviceGone(int error) {
  return error == ENODEV || error == ENXIO;
}

UniqueFd OpenNode(const std::string& path) {
  // Non-blocking, so DQBUF returns EAGAIN instead of waiting while poll does the waiting.
  // Close-on-exec keeps the node out of child processes.
  return UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

class DeviceFormatQuery final : public IV4l2FormatQuery {
 public:
  // Borrows the descriptor, which must outlive this object.
  explicit DeviceFormatQuery(int fd) : fd_(fd) {}
  std::optional<v4l2_fmtdesc> Format(uint32_t index) override {
    v4l2_fmtdesc d{};
    d.index = index;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Any ioctl failure, including running past the last index, ends the enumeration.
    if (Ioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) return std::nullopt;
    return d;
  }
  std::optional<v4l2_frmsizeenum> FrameSize(uint32_t pixelFormat, uint32_t index) override {
    v4l2_frmsizeenum s{};
    s.index = index;
    s.pixel_format = pixelFormat;
    if (Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) < 0) return std::nullopt;
    return s;
  }
  std::optional<v4l2_frmivalenum> FrameInterval(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                                uint32_t index) override {
    v4l2_frmivalenum i{};
    i.index = index;
    i.pixel_format = pixelFormat;
    i.width = width;
    i.height = height;
    if (Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &i) < 0) return std::nullopt;
    return i;
  }

 private:
  int fd_;
};

class V4l2Sample final : public ICameraSample {
 public:
  // An empty optional marks a frame that could not be converted. It is still delivered, and its
  // Bytes() gives nothing.
  explicit V4l2Sample(std::optional<std::vector<uint8_t>> bgrx) : bgrx_(std::move(bgrx)) {}
  std::optional<std::span<const uint8_t>> Bytes() const override {
    if (!bgrx_) return std::nullopt;
    return std::span<const uint8_t>(*bgrx_);
  }

 private:
  std::optional<std::vector<uint8_t>> bgrx_;
};

class V4l2CameraReader final : public ICameraReader {
 public:
  explicit V4l2CameraReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // Streaming stops first. Members then go in reverse order, so buffers_ unmaps before fd_ closes.
  ~V4l2CameraReader() override {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Ioctl(fd_.Get(), VIDIOC_STREAMOFF, &type);
    }
  }

  std::optional<NativeMediaType> GetNativeMediaType(uint32_t index) override {
    // The mode list is built on first use and cached for the reader's lifetime, so indexes stay
    // stable.
    if (!nativeTypes_) {
      DeviceFormatQuery query(fd_.Get());
      nativeTypes_ = ListNativeTypes(query);
    }
    if (index >= nativeTypes_->size()) return std::nullopt;
    return (*nativeTypes_)[index];
  }

  CameraStatus SetCurrentNativeType(uint32_t index) override {
    const auto type = GetNativeMediaType(index);
    // A bad index, or any call once streaming has started, is refused, because the buffers are
    // already set up for the current format.
    if (!type || streaming_) return CameraStatusFromErrno(EINVAL);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = type->Width;
    f.fmt.pix.height = type->Height;
    f.fmt.pix.pixelformat = type->Subtype;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(fd_.Get(), VIDIOC_S_FMT, &f) < 0) return CameraStatusFromErrno(errno);
    // Keeps what the driver actually chose, since S_FMT may adjust size or stride, and conversion
    // relies on these values.
    format_ = f.fmt.pix;
    if (type->FrameRateNumerator != 0 && type->FrameRateDenominator != 0) {
      // The rate is a wish; a driver that cannot set it keeps its own.
      v4l2_streamparm p{};
      p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // timeperframe is seconds per frame, so the rate fraction is flipped: 30/1 fps becomes 1/30
      // s.
      p.parm.capture.timeperframe.numerator = type->FrameRateDenominator;
      p.parm.capture.timeperframe.denominator = type->FrameRateNumerator;
      Ioctl(fd_.Get(), VIDIOC_S_PARM, &p);
    }
    return kCameraOk;
  }

  CameraStatus SetRgb32Output() override {
    // Without an earlier SetCurrentNativeType, the driver's current format is used.
    if (!format_) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Ioctl(fd_.Get(), VIDIOC_G_FMT, &f) < 0) return CameraStatusFromErrno(errno);
      format_ = f.fmt.pix;
    }
    // Only formats that ConvertToBgrx handles, and only with a nonzero size, can be offered as
    // RGB32.
    if (!IsConvertibleFormat(format_->pixelformat) || format_->width == 0 || format_->height == 0) {
      return CameraStatusFromErrno(EINVAL);
    }
    rgb32_ = true;
    return kCameraOk;
  }

  std::optional<CurrentMediaType> GetCurrentMediaType() override {
    if (!format_ || !rgb32_) return std::nullopt;
    // Converted frames are top-down with packed rows.
    return CurrentMediaType{format_->width, format_->height, static_cast<int32_t>(format_->width * 4)};
  }

  SampleRead ReadSample() override {
    SampleRead read;
    // SetRgb32Output must succeed before any frame can be read.
    if (!rgb32_) {
      read.Status = CameraStatusFromErrno(EINVAL);
      return read;
    }
    if (!streaming_) {
      // Streaming starts lazily, on the first read after the format is fixed.
      const int error = StartStreaming();
      if (error != 0) {
        // A partly finished start can leave mappings and a buffer request behind. They are dropped
        // so that the next read can ask again.
        ReleaseBuffers();
        read.EndOfStream = DeviceGone(error);
        // Example: ENODEV gives EndOfStream with an OK status, while EBUSY gives a failure status
        // that means try again.
        if (!read.EndOfStream) read.Status = CameraStatusFromErrno(error);
        return read;
      }
    }
    pollfd p{fd_.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadWaitMs);
    if (ready < 0) {
      // An interrupted poll is an empty read with no failure, and the caller simply reads again.
      if (errno != EINTR) read.Status = CameraStatusFromErrno(errno);
      return read;
    }
    if (ready == 0) return read;  // nothing yet
    // Checked before POLLIN, so a hang-up or invalid descriptor ends the stream even if data is
    // flagged.
    if (p.revents & (POLLHUP | POLLNVAL)) {
      read.EndOfStream = true;
      return read;
    }

    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    // With O_NONBLOCK, EAGAIN means no filled buffer yet, and it is reported like a timeout.
    if (Ioctl(fd_.Get(), VIDIOC_DQBUF, &b) < 0) {
      const int error = errno;
      if (DeviceGone(error)) {
        read.EndOfStream = true;
      } else if (error != EAGAIN) {
        read.Status = CameraStatusFromErrno(error);
      }
      return read;
    }
    std::optional<std::vector<uint8_t>> bgrx;
    // An unknown index or a buffer the driver flags as an error gives a sample with no bytes.
    if (b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
      const UniqueMapping& m = buffers_[b.index];
      // bytesused is capped at the mapped length, so conversion never reads past the mapping.
      const size_t used = std::min<size_t>(b.bytesused, m.Length());
      // Example: 640x480 allocates 640*480*4 = 1228800 bytes.
      bgrx.emplace(size_t{format_->width} * format_->height * 4);
      if (!ConvertToBgrx(*format_, std::span<const uint8_t>(m.Data(), used), *bgrx)) bgrx.reset();
    }
    // Back to the driver at once; a device that went away shows on the next read.
    Ioctl(fd_.Get(), VIDIOC_QBUF, &b);
    // A sample is returned even when conversion failed, so the caller can count the dropped frame.
    read.Sample = std::make_unique<V4l2Sample>(std::move(bgrx));
    return read;
  }

 private:
  // 0 or the errno of the step that failed.
  int StartStreaming() {
    v4l2_requestbuffers req{};
    req.count = kStreamingBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_.Get(), VIDIOC_REQBUFS, &req) < 0) return errno;
    // A grant of zero buffers is reported as ENOMEM.
    if (req.count == 0) return ENOMEM;
    buffers_.clear();
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Ioctl(fd_.Get(), VIDIOC_QUERYBUF, &b) < 0) return errno;
      // A read-only shared mapping at the offset the driver gives for this buffer.
      void* address = ::mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd_.Get(), b.m.offset);
      if (address == MAP_FAILED) return errno;
      // Recorded before QBUF, so that if a later step fails, ReleaseBuffers still unmaps it.
      buffers_.emplace_back(address, b.length);
      if (Ioctl(fd_.Get(), VIDIOC_QBUF, &b) < 0) return errno;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_.Get(), VIDIOC_STREAMON, &type) < 0) return errno;
    // Set only after STREAMON succeeds, so the destructor sends STREAMOFF only for a stream that
    // was started.
    streaming_ = true;
    return 0;
  }

  // Unmaps and hands the buffers back so that the next start can ask for them again.
  void ReleaseBuffers() {
    // Mappings are removed first. REQBUFS with count 0, left by zero-initialisation, then releases
    // the driver's buffers.
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    Ioctl(fd_.Get(), VIDIOC_REQBUFS, &req);
  }

  UniqueFd fd_;
  std::optional<std::vector<NativeMediaType>> nativeTypes_;
  std::optional<v4l2_pix_format> format_;
  bool rgb32_ = false;
  bool streaming_ = false;
  std::vector<UniqueMapping> buffers_;  // unmapped before the descriptor closes
};

class V4l2CameraSystem final : public ICameraSystem {
 public:
  explicit V4l2CameraSystem(std::filesystem::path devDir) : devDir_(std::move(devDir)) {}

  // Nodes that fail to open, do not answer QUERYCAP or do not capture video are skipped, and the
  // rest are still listed.
  std::vector<CameraDevice> EnumerateDevices() override {
    std::vector<CameraDevice> devices;
    for (const auto& node : ListVideoNodes(devDir_)) {
      UniqueFd fd = OpenNode(node.string());
      if (!fd) continue;
      v4l2_capability caps{};
      if (Ioctl(fd.Get(), VIDIOC_QUERYCAP, &caps) < 0 || !IsVideoCaptureNode(caps)) continue;
      devices.push_back({CardName(caps), node.string()});
    }
    return devices;
  }

  ActivateResult Activate(const CameraDevice& device) override {
    ActivateResult result;
    UniqueFd fd = OpenNode(device.Path);
    v4l2_capability caps{};
    if (!fd || Ioctl(fd.Get(), VIDIOC_QUERYCAP, &caps) < 0 || !IsVideoCaptureNode(caps)) {
      result.Failure = ActivateFailure::Activate;
      return result;
    }
    // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node rather than the
    // whole device.
    const uint32_t nodeCaps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    // Only memory-mapped streaming is used, so a node without it gets no reader.
    if (!(nodeCaps & V4L2_CAP_STREAMING)) {
      result.Failure = ActivateFailure::CreateReader;
      return result;
    }
    // The reader takes ownership of the descriptor.
    result.Reader = std::make_unique<V4l2CameraReader>(std::move(fd));
    return result;
  }

 private:
  std::filesystem::path devDir_;
};

}  // namespace

std::unique_ptr<ICameraSystem> CreateV4l2CameraSystem(const std::filesystem::path& devDir) {
  return std::make_unique<V4l2CameraSystem>(devDir);
}

std::unique_ptr<ICameraSystem> CreateCameraSystem() {
  return CreateV4l2CameraSystem("/dev");
}

}  // namespace Quorvel::Platform::Camera
