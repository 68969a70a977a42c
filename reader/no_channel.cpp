// The likeliest causes of a run in which no frame carried the channel, for truckcast-read's summary and
// Python's warning alike.
#include "reader/no_channel.h"

#include <optional>
#include <utility>

#include "reader/decode/cells.h"
#include "reader/input/inputs.h"
#include "reader/input/png_input.h"

namespace reader {

OptionWords optionWords(Dialect dialect, std::string channelDocument) {
  if (dialect == Dialect::Python)
    return {"the raw= size and pixel_format=", "search=True",
            [](const Origin* origin) {
              return origin ? "origin=(" + std::to_string(origin->x) + ", " + std::to_string(origin->y) + ")"
                            : std::string("origin=(x, y)");
            },
            "exact_only=True", std::move(channelDocument)};
  return {"the size and --pixel-format", "--search",
          [](const Origin* origin) {
            return origin ? "--origin " + std::to_string(origin->x) + "," + std::to_string(origin->y)
                          : std::string("--origin X,Y");
          },
          "--exact-only", std::move(channelDocument)};
}

namespace {

// Where a search finds the channel in the run's first PNG files: a window capture's screen, which the
// run did not look for.
std::optional<std::pair<std::string, Origin>> channelFoundBySearch(const std::vector<std::string>& inputs) {
  const ReadSettings search{Origin{}, true};
  int tried = 0;
  for (const std::string& file : expandInputs(inputs).files) {
    if (!file.ends_with(".png") && !file.ends_with(".PNG")) continue;
    if (++tried > 3) break;
    try {
      TopRows top = readPngTop(file, [&](int32_t, int32_t height) { return rowsNeeded(height, search); });
      Origin hint;
      const FrameResult result = readFrame(top.view(), search, hint);
      if ((result.status == Status::Marker || result.status == Status::Detection) && result.origin != Origin{})
        return std::pair{file, result.origin};
    } catch (const InputError&) {
      // reported by the run already
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> noChannelCauses(const PipelineOptions& options, const Summary& summary,
                                         const OptionWords& words) {
  std::vector<std::string> causes;
  if (summary.frames() == 0 || summary.count(Status::Marker) + summary.count(Status::Detection) > 0) return causes;
  // A wrong size shifts the rows of every frame after the first: noise where the cells should be. A search
  // that found them at one corner in two frames showed the size right.
  if (options.raw && !summary.foundBySearch())
    causes.push_back("the raw frames may not be " + std::to_string(options.raw->width) + "x" +
                     std::to_string(options.raw->height) + " " + pixelFormatName(options.raw->format) + ": give " +
                     words.rawGeometry + " that the frames were written with");
  const Origin& origin = options.settings.origin;
  if (summary.count(Status::NoSignal, Reason::NoCells) == summary.frames()) {
    if (options.settings.search)
      causes.push_back(words.search +
                       " finds the screen's corner within the image's top-left 64 by 64 pixels only: give " +
                       words.origin(nullptr) + " for a screen further in");
    else if (origin != Origin{})
      causes.push_back("the screen does not start at " + words.origin(&origin) + ": try " + words.search);
    else if (const auto found = options.raw ? summary.foundBySearch() : channelFoundBySearch(options.inputs))
      causes.push_back("a capture of a window or a crop: " + found->first + " carries the channel at " +
                       std::to_string(found->second.x) + "," + std::to_string(found->second.y) + ": give " +
                       words.origin(&found->second) + ", or " + words.search);
    else
      causes.push_back(
          "a capture of a window (a title bar above the screen) or a crop, where the screen does not "
          "start at the image's top-left corner: try " +
          words.search + ", or " + words.origin(nullptr));
    causes.push_back(
        "the module's detector was switched off (F5 switches it on), or the capture is not of the "
        "game: no frame had cells");
  } else {
    // A cursor over a lossless screenshot is no fault of the capture: advice to record losslessly would
    // send the player after the wrong thing.
    const int64_t covered = summary.count(Status::Unreadable, Reason::Overlay);
    if (covered > 0)
      causes.push_back("something covers the cells in " + std::to_string(covered) + " of " +
                       std::to_string(summary.frames()) +
                       " frames (overlay): a cursor or an overlay over the screen's top edge; hide the cursor "
                       "and keep overlays out of the screen's top-left corner (" +
                       words.channelDocument + ")");
    if (covered < summary.frames())
      causes.push_back(options.model.exactOnly
                           ? "cells were seen but not read exactly, and " + words.exactOnly +
                                 " turns off the model read that reads rescaled and lossy captures"
                           : "cells were seen but none read clearly: a capture too small, too blurred or too lossy; "
                             "record at the game's size, losslessly (" +
                                 words.channelDocument + ")");
  }
  return causes;
}

}  // namespace reader
