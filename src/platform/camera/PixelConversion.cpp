/*
 * Converts YUYV, NV12 and JPEG camera frames into top-down B, G, R, X rows. The two YUV paths
 * check the destination size and the source length first, then map each pixel through one shared
 * fixed-point BT.601 formula. The JPEG path hands the frame to libjpeg. A fatal decoder error
 * becomes a false return through setjmp/longjmp, and the decompressor is destroyed after every
 * decode attempt.
 */
#include "platform/camera/PixelConversion.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace Quorvel::Platform::Camera {
namespace {

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// BT.601 video range to B, G, R, X in 8.8 fixed point, as webcam drivers' YUV is meant.
void YuvToBgrx(int y, int u, int v, uint8_t* out) {
  // The factors are the BT.601 coefficients scaled by 256, and the +128 rounds before the shift.
  // Example: y=235, u=v=128 gives c=298*219=65262, and each channel is (65262+128)>>8 = 255, which
  // is white.
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  out[0] = Clamp((c + 516 * d + 128) >> 8);
  out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = Clamp((c + 409 * e + 128) >> 8);
  out[3] = 255;
}

// Zero width or height is rejected here, which also keeps height - 1 from wrapping in the callers'
// length checks.
bool DestinationFits(std::span<uint8_t> dst, uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && dst.size() == size_t{width} * height * 4;
}

}  // namespace

bool YuyvToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t stride,
                std::span<uint8_t> dst) {
  if (!DestinationFits(dst, width, height)) return false;
  // Odd widths round up to a whole group: width 5 needs 3 groups, so 12 bytes.
  const size_t rowBytes = (size_t{width} + 1) / 2 * 4;  // whole Y0 U Y1 V groups
  // The last row needs only rowBytes, not a full stride. Example: 640x480 with stride 1280 needs
  // 1280*479+1280 = 614400 bytes.
  if (stride < rowBytes || src.size() < size_t{stride} * (height - 1) + rowBytes) return false;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* s = src.data() + y * stride;
    uint8_t* d = dst.data() + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* group = s + (x / 2) * 4;
      // Even pixels take Y0 (byte 0) and odd pixels take Y1 (byte 2). Both share the group's U at
      // byte 1 and V at byte 3.
      YuvToBgrx(group[(x & 1) ? 2 : 0], group[1], group[3], d + x * 4);
    }
  }
  return true;
}

bool Nv12ToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, uint32_t stride,
                std::span<uint8_t> dst) {
  if (!DestinationFits(dst, width, height)) return false;
  // Each chroma row holds one U,V pair per two pixels, rounded up for odd widths, and there are
  // half as many rows, also rounded up.
  const size_t chromaRowBytes = (size_t{width} + 1) / 2 * 2;
  const size_t chromaRows = (size_t{height} + 1) / 2;
  if (stride < chromaRowBytes) return false;
  // The U,V plane is taken to start directly after height rows of stride bytes. Example: 640x480
  // with stride 640 needs 307200+640*239+640 = 460800 bytes.
  const size_t chromaOffset = size_t{stride} * height;
  if (src.size() < chromaOffset + size_t{stride} * (chromaRows - 1) + chromaRowBytes) return false;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* luma = src.data() + y * stride;
    // Two luma rows share one chroma row, which y/2 selects.
    const uint8_t* chroma = src.data() + chromaOffset + (y / 2) * stride;
    uint8_t* d = dst.data() + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* uv = chroma + (x / 2) * 2;
      YuvToBgrx(luma[x], uv[0], uv[1], d + x * 4);
    }
  }
  return true;
}

namespace {

// manager must stay the first member, because OnJpegError casts libjpeg's err pointer, which
// points at manager, back to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Jumps back to the setjmp in DecodeJpeg, so a fatal decoder error makes it return false instead
// of returning into libjpeg.
[[noreturn]] void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
// Warnings about damaged data are not printed; the frame is still shown.
void OnJpegMessage(j_common_ptr) {}

// Only C frames and trivially destructible locals lie between setjmp and longjmp here.
bool DecodeJpeg(jpeg_decompress_struct& info, JpegErrors& errors, std::span<const uint8_t> src,
                uint32_t width, uint32_t height, std::span<uint8_t> dst) {
  // A later fatal libjpeg error resumes here with a nonzero value. The caller still destroys info
  // in every case, which is why creation happens in here and destruction outside.
  if (setjmp(errors.jump) != 0) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, src.data(), static_cast<unsigned long>(src.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // The JPEG must be exactly the negotiated size; no scaling is done.
  if (info.image_width != width || info.image_height != height) return false;
  info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&info);
  // Checked again after start, because the output dimensions are only final once decompression has
  // begun.
  if (info.output_width != width || info.output_height != height || info.output_components != 4) return false;
  while (info.output_scanline < info.output_height) {
    // Each scanline is written straight into its packed destination row.
    JSAMPROW row = dst.data() + size_t{info.output_scanline} * width * 4;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool MjpegToBgrx(std::span<const uint8_t> src, uint32_t width, uint32_t height, std::span<uint8_t> dst) {
  if (!DestinationFits(dst, width, height) || src.empty()) return false;
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.output_message = OnJpegMessage;
  // info and errors live in this frame rather than in DecodeJpeg, so their contents stay usable
  // after a longjmp out of libjpeg.
  const bool ok = DecodeJpeg(info, errors, src, width, height, dst);
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace Quorvel::Platform::Camera
