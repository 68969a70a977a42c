// The top rows of the PNG layouts that capture tools write (8-bit grey, grey and alpha, RGB, RGBA; not
// interlaced), read without libpng: ISA-L's inflate, which decodes a capture's rows in some two fifths of
// zlib's time, straight into one buffer, then the rows unfiltered. Everything else goes to libpng.
#include "reader/input/png_rows.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace reader {

namespace {

// The inflated rows down to the last one wanted are kept whole (filter bytes included) in a buffer that
// each thread keeps: a band or a search at 4K is under 2 MB. Reads that reach further go to libpng, which
// keeps only the rows wanted.
constexpr size_t maximumInflated = 2 * 1024 * 1024;

uint32_t bigEndian(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool critical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

struct Chunk {
  uint32_t length = 0;
  uint8_t type[4] = {};
  bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

Chunk nextChunk(FileBytes& file) {
  uint8_t head[8];
  if (!file.take(head, 8)) throw PngFault(file.error ? std::strerror(file.error) : "the file ends inside its data");
  Chunk chunk;
  chunk.length = bigEndian(head);
  std::memcpy(chunk.type, head + 4, 4);
  if (chunk.length > 0x7fffffffu) throw PngFault("a chunk length out of range");
  return chunk;
}

// Checks the CRC of a chunk whose type and data gave `crc`.
void checkCrc(FileBytes& file, const Chunk& chunk, uint32_t crc) {
  uint8_t stored[4];
  if (!file.take(stored, 4)) throw PngFault(file.error ? std::strerror(file.error) : "the file ends inside its data");
  if (bigEndian(stored) != crc)
    throw PngFault(std::string(reinterpret_cast<const char*>(chunk.type), 4) + ": CRC error");
}

uint32_t typeCrc(const Chunk& chunk) { return crc32_gzip_refl(0, chunk.type, 4); }

std::string inflateFault(int status) {
  switch (status) {
    case ISAL_INVALID_BLOCK: return "IDAT: an invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "IDAT: an invalid deflate code";
    case ISAL_INVALID_LOOKBACK: return "IDAT: a distance too far back";
    case ISAL_INVALID_WRAPPER: return "IDAT: an invalid zlib header";
    case ISAL_UNSUPPORTED_METHOD: return "IDAT: a compression method other than deflate";
    case ISAL_INCORRECT_CHECKSUM: return "IDAT: the Adler-32 checksum does not match";
    case ISAL_NEED_DICT: return "IDAT: the stream asks for a preset dictionary";
  }
  return "IDAT: inflate failed with status " + std::to_string(status);
}

void checkZlibHeader(const uint8_t* header) {
  if ((header[0] & 15) != 8 || header[0] >> 4 > 7) throw PngFault("IDAT: a compression method other than deflate");
  if ((header[0] << 8 | header[1]) % 31 != 0) throw PngFault("IDAT: an invalid zlib header");
  if (header[1] & 0x20) throw PngFault("IDAT: the stream asks for a preset dictionary");
}

// Inflates the image data into `out` until it is full: IDAT chunks one after another from `chunk`. The
// zlib header is checked here, the Adler-32 at the stream's end only when the rows wanted are all of them
// (`toTheEnd`), as libpng does: computing it over rows that stop short of the end is a tenth of the work.
void inflateRows(FileBytes& file, Chunk chunk, uint8_t* out, size_t size, bool toTheEnd) {
  thread_local std::unique_ptr<inflate_state> held(new inflate_state);
  inflate_state& state = *held;
  isal_inflate_init(&state);
  state.crc_flag = toTheEnd ? ISAL_ZLIB_NO_HDR_VER : ISAL_DEFLATE;
  state.next_out = out;
  state.avail_out = static_cast<uint32_t>(size);
  uint8_t header[2];
  int headerBytes = 0;
  for (;;) {
    uint32_t crc = typeCrc(chunk);
    for (uint32_t left = chunk.length; left > 0;) {
      if (file.position == file.filled && !file.refill())
        throw PngFault(file.error ? std::strerror(file.error) : "the file ends inside its data");
      uint8_t* bytes = file.buffer.data() + file.position;
      if (headerBytes < 2) {
        header[headerBytes++] = bytes[0];
        crc = crc32_gzip_refl(crc, bytes, 1);
        ++file.position, --left;
        if (headerBytes == 2) checkZlibHeader(header);
        continue;
      }
      // Asked for less output than its 64 KiB window, ISA-L decodes into that window as far as the input
      // offered goes, then copies out what fits: the 6 sampled rows of a 1080p capture took 21 KB of input
      // for the 12 KB they need. Offered 4 KB at a time, it stops near the last row wanted. A larger read
      // decodes straight into the rows and stops at their end; slices would only add calls to it.
      const size_t slice = size < 2 * ISAL_DEF_HIST_SIZE ? size_t{4096} : FileBytes::block;
      const uint32_t offered = static_cast<uint32_t>(std::min({size_t{left}, file.filled - file.position, slice}));
      state.next_in = bytes;
      state.avail_in = offered;
      const int status = isal_inflate(&state);
      const uint32_t used = offered - state.avail_in;
      crc = crc32_gzip_refl(crc, bytes, used);
      file.position += used;
      left -= used;
      if (status != ISAL_DECOMP_OK) throw PngFault(inflateFault(status));
      // Reading stops after the last row wanted, inside the chunk: its CRC is left unchecked, as libpng leaves it.
      if (state.avail_out == 0) return;
      if (state.block_state == ISAL_BLOCK_FINISH) throw PngFault("Not enough image data");
    }
    checkCrc(file, chunk, crc);
    chunk = nextChunk(file);
    if (!chunk.is("IDAT")) throw PngFault("Not enough image data");
  }
}

// Sub (1), Average (3) and Paeth (4) depend on the pixel to the left: a pixel at a time, its channels held
// in registers (through memory, each byte waits for the store of the one before it: Paeth rows, which
// libpng writes for most rows of a capture, cost three times as much).
template <int bytes, int filter>
void unfilterFromLeft(const uint8_t* in, const uint8_t* prior, uint8_t* out, size_t size) {
  int left[bytes] = {}, upLeft[bytes] = {};
  for (size_t i = 0; i < size; i += bytes) {
    for (int k = 0; k < bytes; ++k) {
      const int up = prior[i + k];
      int predicted;
      if constexpr (filter == 1) {
        predicted = left[k];
      } else if constexpr (filter == 3) {
        predicted = (left[k] + up) >> 1;
      } else {
        const int toLeft = std::abs(up - upLeft[k]), toUp = std::abs(left[k] - upLeft[k]),
                  toUpLeft = std::abs(left[k] + up - 2 * upLeft[k]);
        predicted = toUp <= toUpLeft ? up : upLeft[k];
        predicted = toLeft <= toUp && toLeft <= toUpLeft ? left[k] : predicted;
      }
      const auto value = static_cast<uint8_t>(in[i + k] + predicted);
      out[i + k] = value;
      left[k] = value;
      upLeft[k] = up;
    }
  }
}

// Undoes `filter` on a row of `size` bytes into `out` (which may be `in`); `prior` is the row above,
// unfiltered (zeros above the first). None and Up are plain loops that the compiler vectorises.
template <int bytes>
void unfilter(int filter, const uint8_t* in, const uint8_t* prior, uint8_t* out, size_t size) {
  switch (filter) {
    case 0: std::memmove(out, in, size); return;
    case 1: unfilterFromLeft<bytes, 1>(in, prior, out, size); return;
    case 2:
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(in[i] + prior[i]);
      return;
    case 3: unfilterFromLeft<bytes, 3>(in, prior, out, size); return;
    case 4: unfilterFromLeft<bytes, 4>(in, prior, out, size); return;
  }
  throw PngFault("bad adaptive filter value " + std::to_string(filter));
}

void unfilterRow(int channels, int filter, const uint8_t* in, const uint8_t* prior, uint8_t* out, size_t size) {
  switch (channels) {
    case 1: unfilter<1>(filter, in, prior, out, size); break;
    case 2: unfilter<2>(filter, in, prior, out, size); break;
    case 3: unfilter<3>(filter, in, prior, out, size); break;
    default: unfilter<4>(filter, in, prior, out, size); break;
  }
}

}  // namespace

PngFault::PngFault(const std::string& message) : std::runtime_error(message) {}

std::optional<TopRows> readCommonPng(FileBytes& file, const PngHeader& header, RowRange wanted) {
  int channels = 0;
  switch (header.colourType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  if (header.bitDepth != 8 || header.interlace != 0 || header.compression != 0 || header.filter != 0)
    return std::nullopt;
  const size_t rowBytes = static_cast<size_t>(header.width) * channels, filtered = rowBytes + 1;
  const size_t inflatedSize = static_cast<size_t>(wanted.end()) * filtered;
  if (inflatedSize > maximumInflated) return std::nullopt;

  // The chunks before the data: the header's CRC is checked; ancillary chunks are skipped unread (libpng
  // discards those whose CRC is wrong); any other critical chunk (a palette) is libpng's to judge.
  Chunk chunk = nextChunk(file);
  if (!chunk.is("IHDR") || chunk.length != 13) return std::nullopt;
  uint8_t fields[13];
  if (!file.take(fields, 13)) throw PngFault("the file ends inside its data");
  checkCrc(file, chunk, crc32_gzip_refl(typeCrc(chunk), fields, 13));
  for (chunk = nextChunk(file); !chunk.is("IDAT"); chunk = nextChunk(file)) {
    if (critical(chunk.type)) return std::nullopt;
    if (!file.skip(size_t{chunk.length} + 4)) throw PngFault("the file ends inside its data");
  }

  thread_local std::unique_ptr<uint8_t[]> inflated(new uint8_t[maximumInflated]);
  thread_local std::vector<uint8_t> zeros;
  if (zeros.size() < rowBytes) zeros.assign(rowBytes, 0);
  if (inflatedSize > 0)
    inflateRows(file, chunk, inflated.get(), inflatedSize, wanted.end() == static_cast<int32_t>(header.height));

  // Rows above the first wanted are unfiltered in place, for the row below; the wanted ones into the rows
  // kept. Alpha is then dropped, as libpng's strip_alpha does on the other layouts.
  std::vector<uint8_t> pixels(static_cast<size_t>(wanted.count) * rowBytes);
  const uint8_t* prior = zeros.data();
  for (int32_t row = 0; row < wanted.end(); ++row) {
    uint8_t* in = inflated.get() + static_cast<size_t>(row) * filtered;
    uint8_t* out = row < wanted.first ? in + 1 : pixels.data() + static_cast<size_t>(row - wanted.first) * rowBytes;
    unfilterRow(channels, in[0], in + 1, prior, out, rowBytes);
    prior = out;
  }
  const int kept = channels == 2 ? 1 : channels == 4 ? 3 : channels;
  if (kept != channels) {
    const size_t count = pixels.size() / channels;
    for (size_t at = 0; at < count; ++at)
      for (int channel = 0; channel < kept; ++channel) pixels[at * kept + channel] = pixels[at * channels + channel];
    pixels.resize(count * kept);
  }
  TopRows top;
  top.width = static_cast<int32_t>(header.width);
  top.height = static_cast<int32_t>(header.height);
  top.format = kept == 1 ? PixelFormat::Grey8 : PixelFormat::Rgb24;
  top.firstRow = wanted.first;
  top.rowCount = wanted.count;
  top.stride = static_cast<size_t>(header.width) * kept;
  top.pixels = std::move(pixels);
  return top;
}

}  // namespace reader
