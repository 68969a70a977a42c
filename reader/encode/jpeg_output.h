// JPEG output through libjpeg-turbo's TurboJPEG API, for dataset images that need not be lossless.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/encode/png_output.h"

namespace reader {

// The image as baseline JPEG at `quality` (1 to 100), chroma subsampled 4:2:0 as cameras and most
// encoders do; grey stays grey, alpha is dropped. Throws std::invalid_argument as encodePng does, and
// std::runtime_error when libjpeg-turbo fails.
std::vector<uint8_t> encodeJpeg(const ImageView& image, int quality);

}  // namespace reader
