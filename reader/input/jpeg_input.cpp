// JPEG screenshots through libjpeg-turbo's libjpeg API, which decodes a sequential file one MCU row at a
// time and so can stop after the rows the cells lie in (TurboJPEG 2.1 decodes only whole images). Errors
// come back through longjmp: everything that lives across the jump sits in a Decoding reached through a
// pointer, and the jump lands in a function with no C++ objects of its own.
#include <csetjmp>

#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "reader/input/image_file.h"
#include "reader/input/image_input.h"

namespace reader {

namespace {

struct Decoding {
  jpeg_decompress_struct jpeg;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  std::jmp_buf jump;
  const ImageFile* file = nullptr;
  uint64_t offset = 0;  // of the next block to read
  std::vector<uint8_t> block;
  const RowsWanted* rowsWanted = nullptr;
  bool rgb = false;  // the whole picture as RGB, not the top rows as they serve the cell reader
  TopRows top;
  std::vector<uint8_t> scratch;
  char message[JMSG_LENGTH_MAX + 64] = "";
  bool unsupported = false;  // the message says what the file holds that is not read, not what is broken
};

Decoding& decodingOf(j_common_ptr jpeg) { return *reinterpret_cast<Decoding*>(jpeg->client_data); }

[[noreturn]] void onError(j_common_ptr jpeg) {
  Decoding& decoding = decodingOf(jpeg);
  (*jpeg->err->format_message)(jpeg, decoding.message);
  std::longjmp(decoding.jump, 1);
}

// libjpeg goes on past damaged data with a warning, filling in grey: a cell it made up is not read. Only
// the warnings about what the pixels do not depend on (a JFIF version, a colour profile) are let pass.
void onMessage(j_common_ptr jpeg, int level) {
  if (level < 0 && jpeg->err->msg_code != JWRN_JFIF_MAJOR && jpeg->err->msg_code != JWRN_BOGUS_ICC) onError(jpeg);
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr jpeg) {
  Decoding& decoding = decodingOf(reinterpret_cast<j_common_ptr>(jpeg));
  size_t got = 0;
  bool failed = false;
  try {
    got = decoding.file->readAt(decoding.block.data(), decoding.block.size(), decoding.offset);
  } catch (const InputError& error) {
    std::snprintf(decoding.message, sizeof decoding.message, "%s", error.what());
    failed = true;
  }
  if (failed) std::longjmp(decoding.jump, 1);  // not from inside the handler, whose exception would be left alive
  if (got == 0) {
    std::snprintf(decoding.message, sizeof decoding.message, "the file ends inside its data");
    std::longjmp(decoding.jump, 1);
  }
  decoding.offset += got;
  jpeg->src->next_input_byte = decoding.block.data();
  jpeg->src->bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr jpeg, long count) {
  jpeg_source_mgr& source = *jpeg->src;
  while (count > static_cast<long>(source.bytes_in_buffer)) {
    count -= static_cast<long>(source.bytes_in_buffer);
    fillInput(jpeg);
  }
  if (count > 0) {
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void termSource(j_decompress_ptr) {}

// The decode itself; false with decoding->message set when libjpeg gave up.
bool decode(Decoding* decoding) {
  j_decompress_ptr jpeg = &decoding->jpeg;
  jpeg->err = jpeg_std_error(&decoding->errors);
  decoding->errors.error_exit = onError;
  decoding->errors.emit_message = onMessage;
  if (setjmp(decoding->jump)) {
    jpeg_destroy_decompress(jpeg);
    return false;
  }
  jpeg_create_decompress(jpeg);
  jpeg->client_data = decoding;
  decoding->source.init_source = initSource;
  decoding->source.fill_input_buffer = fillInput;
  decoding->source.skip_input_data = skipInput;
  decoding->source.resync_to_restart = jpeg_resync_to_restart;
  decoding->source.term_source = termSource;
  decoding->source.bytes_in_buffer = 0;
  decoding->source.next_input_byte = nullptr;
  jpeg->src = &decoding->source;
  jpeg_read_header(jpeg, TRUE);

  TopRows& top = decoding->top;
  top.width = static_cast<int32_t>(jpeg->image_width);
  top.height = static_cast<int32_t>(jpeg->image_height);
  switch (jpeg->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
      // Luma is what the cells are read from, and a screenshot's colour JPEG carries it as it is: its
      // chroma is neither transformed nor upsampled.
      jpeg->out_color_space = decoding->rgb ? JCS_RGB : JCS_GRAYSCALE;
      break;
    case JCS_RGB: jpeg->out_color_space = JCS_RGB; break;
    default:
      std::snprintf(decoding->message, sizeof decoding->message, "a CMYK JPEG, whose colours are not read");
      decoding->unsupported = true;
      jpeg_destroy_decompress(jpeg);
      return false;
  }
  jpeg->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(jpeg);
  top.format = jpeg->output_components == 1 ? PixelFormat::Grey8 : PixelFormat::Rgb24;
  top.stride = static_cast<size_t>(top.width) * jpeg->output_components;
  const RowRange wanted =
      decoding->rgb ? RowRange{0, top.height} : rowsWithin((*decoding->rowsWanted)(top.width, top.height), top.height);
  top.firstRow = wanted.first;
  top.rowCount = wanted.count;
  top.pixels.resize(top.stride * static_cast<size_t>(wanted.count));
  decoding->scratch.resize(top.stride);
  while (static_cast<int32_t>(jpeg->output_scanline) < wanted.end()) {
    const int32_t row = static_cast<int32_t>(jpeg->output_scanline);
    JSAMPROW into = row < wanted.first ? decoding->scratch.data()
                                       : top.pixels.data() + static_cast<size_t>(row - wanted.first) * top.stride;
    jpeg_read_scanlines(jpeg, &into, 1);
  }
  // The rows below are never decoded: their data is left unread.
  if (wanted.end() < top.height) jpeg_abort_decompress(jpeg);
  else jpeg_finish_decompress(jpeg);
  jpeg_destroy_decompress(jpeg);
  return true;
}

TopRows readJpeg(const std::string& path, const RowsWanted* rowsWanted, bool rgb) {
  ImageFile file(path);
  // A capture tool stopped mid-write leaves a file without its end; the rows at the top may look whole, so
  // the end is checked before any of them is believed.
  uint8_t end[2] = {0, 0};
  if (file.size < 4 || file.readAt(end, 2, file.size - 2) != 2 || end[0] != 0xff || end[1] != 0xd9)
    throw InputError(path +
                     ": does not end in a JPEG end-of-image marker: the file is cut off or has data after its end");
  auto decoding = std::make_unique<Decoding>();
  decoding->file = &file;
  decoding->block.resize(32 * 1024);
  decoding->rowsWanted = rowsWanted;
  decoding->rgb = rgb;
  if (!decode(decoding.get()))
    throw InputError(path + (decoding->unsupported ? ": " : ": corrupt JPEG: ") + decoding->message);
  return std::move(decoding->top);
}

}  // namespace

TopRows readJpegTop(const std::string& path, const RowsWanted& rowsWanted) {
  return readJpeg(path, &rowsWanted, false);
}

RgbImage readJpegImage(const std::string& path) {
  TopRows whole = readJpeg(path, nullptr, true);
  RgbImage image{whole.width, whole.height, {}};
  if (whole.format == PixelFormat::Rgb24) {
    image.pixels = std::move(whole.pixels);
    return image;
  }
  return rgbImage(whole);
}

}  // namespace reader
