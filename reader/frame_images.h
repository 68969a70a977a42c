// The kinds of FrameImage a run hands its sink: a screenshot's (decoded again, or already, when asked), a
// video frame's (the decoder's picture, converted when asked), a raw frame read whole, a frame pushed from
// memory, and none (with the reason why). Internal to the library.
#pragma once

#include <memory>
#include <string>

#include "reader/input/image_input.h"
#include "reader/input/top_rows.h"
#include "reader/input/video_input.h"
#include "reader/pipeline.h"

namespace reader {

class NoImage : public FrameImage {
 public:
  explicit NoImage(std::string why) : message(std::move(why)) {}
  RgbImage image() const override { throw InputError(message); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<NoImage>(message); }

 private:
  std::string message;
};

// A screenshot's whole picture: decoded already on the decoding thread (a marker under
// PipelineOptions::wholeMarkers), or decoded again when asked.
class ScreenshotImage : public FrameImage {
 public:
  ScreenshotImage(const std::string& file, std::shared_ptr<const RgbImage> whole)
      : path(file), decoded(std::move(whole)) {}
  RgbImage image() const override { return decoded ? *decoded : readScreenshotImage(path); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<ScreenshotImage>(path, decoded); }

 private:
  const std::string& path;
  std::shared_ptr<const RgbImage> decoded;
};

// The decoder's frame, converted only when asked; a copy keeps a reference to the decoder's picture.
class KeptVideoImage : public FrameImage {
 public:
  explicit KeptVideoImage(std::shared_ptr<const VideoPicture> held) : picture(std::move(held)) {}
  RgbImage image() const override { return picture->image(); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<KeptVideoImage>(picture); }

 private:
  std::shared_ptr<const VideoPicture> picture;
};

// The frame the decoder has just given; a copy for a waiting record keeps a reference to its picture
// when the sink asks for whole frames, and nothing otherwise.
class VideoImage : public FrameImage {
 public:
  VideoImage(const VideoInput& video, bool keep) : input(video), kept(keep) {}
  RgbImage image() const override { return input.picture()->image(); }
  std::unique_ptr<FrameImage> clone() const override;

 private:
  const VideoInput& input;
  bool kept;
};

// A raw frame read whole, as RGB. The stream reuses its buffer, so a copy for a waiting record owns the
// frame's bytes.
class RawImage : public FrameImage {
 public:
  explicit RawImage(const TopRows& frame) : top(frame) {}
  explicit RawImage(std::shared_ptr<const TopRows> frame) : top(*frame), owned(std::move(frame)) {}
  std::unique_ptr<FrameImage> clone() const override {
    return std::make_unique<RawImage>(std::make_shared<const TopRows>(top));
  }
  RgbImage image() const override { return rgbImage(top); }

 private:
  const TopRows& top;
  std::shared_ptr<const TopRows> owned;
};

inline std::unique_ptr<FrameImage> VideoImage::clone() const {
  if (kept) return std::make_unique<KeptVideoImage>(input.picture());
  return std::make_unique<NoImage>("a video frame whose record waited keeps no picture: ask for whole frames");
}

// A frame handed over from memory: the caller has the image, not the pipeline.
class PushedImage : public FrameImage {
 public:
  explicit PushedImage(std::string source) : name(std::move(source)) {}
  RgbImage image() const override { throw InputError(name + ": a frame pushed from memory is not kept"); }
  std::unique_ptr<FrameImage> clone() const override { return std::make_unique<PushedImage>(name); }

 private:
  std::string name;
};

}  // namespace reader
