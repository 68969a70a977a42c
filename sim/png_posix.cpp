// PNG files read back as frames through libpng, 8-bit RGB or RGBA (alpha dropped), for the tests that check
// what was written; frames are written by the receiver library's one PNG writer (reader/encode/png_output.h).
#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/sim.h"

namespace sim {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// libpng's faults go into the exception, not onto standard error.
void keepError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void dropWarning(png_structp, png_const_charp) {}

}  // namespace

Framebuffer readPng(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error("cannot open the PNG " + path);
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, keepError, dropWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::runtime_error("libpng could not start reading " + path);
  }
  Framebuffer frame;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng failed reading " + path + ": " + error);
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  const png_byte type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error(path + ": only 8-bit RGB and RGBA PNG files are read");
  }
  if (type == PNG_COLOR_TYPE_RGBA) png_set_strip_alpha(png);
  png_read_update_info(png, info);
  frame.width = static_cast<int32_t>(png_get_image_width(png, info));
  frame.height = static_cast<int32_t>(png_get_image_height(png, info));
  frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  for (int32_t row = 0; row < frame.height; ++row)
    png_read_row(png, &frame.rgb[static_cast<size_t>(row) * frame.width * 3], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return frame;
}

}  // namespace sim
