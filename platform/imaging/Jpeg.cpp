// JPEG through libjpeg-turbo (SIMD inverse DCT, the accurate integer method). libjpeg reports a
// fatal error by calling error_exit, which by default ends the process: here it jumps back to
// the decode call, which destroys the decompressor and answers false. Nothing is printed.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs FILE and size_t declared first; jerror.h needs jpeglib.h's configuration.
#include <jpeglib.h>
// (after jpeglib.h)
#include <jerror.h>

#include "platform/imaging/Decoders.h"

namespace qlx::imaging::detail {

namespace {

// A progressive file may carry any number of scans and each one costs a pass over the whole
// coefficient buffer; real files have about ten. A file with more is refused, not decoded for
// minutes.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Abort(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (level -1) that mean the picture would come out damaged end the decoding as errors
// do: a file cut short, entropy data that does not decode. Others (stray bytes between markers,
// which some cameras write) are passed over, as other readers do.
void Message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE: Abort(cinfo);
    default: break;
  }
}

void Silent(j_common_ptr) {}

void CountScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
  std::longjmp(err->jump, 1);
}

// Adobe's inverted CMYK (what such files hold) to RGB: each colour is scaled by the black.
void CmykToRgba(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned k = p[3];
    p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
    p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
    p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
    p[3] = 255;
  }
}

}  // namespace

bool IsJpeg(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

// No object with a destructor lives in this frame: a jump from inside libjpeg lands in it.
bool DecodeJpeg(const uint8_t* data, size_t size, Picture::Buffer& samples, Decoded& out, std::string& error) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = Abort;
  err.base.emit_message = Message;
  err.base.output_message = Silent;
  err.message[0] = '\0';
  progress.progress_monitor = CountScans;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    error = err.message[0] ? err.message : "cannot decode the JPEG";
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!WithinLimits(cinfo.image_width, cinfo.image_height)) {
    std::snprintf(err.message, sizeof err.message, "the image is too large");
    std::longjmp(err.jump, 1);
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const size_t channels = cmyk ? 4 : 3;
  const size_t stride = static_cast<size_t>(cinfo.output_width) * channels;
  const size_t bytes = stride * cinfo.output_height;
  // Allocation failure is reported through libjpeg's own path, so that nothing is thrown across
  // its frames and the decompressor is still destroyed.
  uint8_t* buffer = nullptr;
  try {
    buffer = samples.Reserve(bytes + 1);
  } catch (const std::bad_alloc&) {
    buffer = nullptr;
  }
  if (!buffer) {
    std::snprintf(err.message, sizeof err.message, "out of memory");
    std::longjmp(err.jump, 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[4];
    const JDIMENSION at = cinfo.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(4, cinfo.output_height - at);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = buffer + (at + i) * stride;
    jpeg_read_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_decompress(&cinfo);
  if (cmyk) CmykToRgba(buffer, static_cast<size_t>(cinfo.output_width) * cinfo.output_height);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.channels = static_cast<int>(channels);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace qlx::imaging::detail
