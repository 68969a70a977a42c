// What a run in which no frame carried the channel most likely got wrong, told from what its frames
// showed: the raw frames' size or pixel format, a capture of a window or a crop, the detector switched
// off, a capture too small or too lossy. Each front end names its options in its own words.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reader/pipeline.h"
#include "reader/summary.h"

namespace reader {

// How the causes name the options that would mend them: truckcast-read's "--search", Python's
// "search=True".
struct OptionWords {
  std::string rawGeometry;                           // what gives the raw frames' size and pixel format
  std::string search;                                // the search for the screen's corner
  std::function<std::string(const Origin*)> origin;  // the screen's corner given, at this one or any
  std::string exactOnly;                             // the model read turned off
  std::string channelDocument;                       // where the captures that read are described
};

// The words of truckcast-read or of Python (reader/options.h), with the channel's document where that
// caller's users find it.
OptionWords optionWords(Dialect dialect, std::string channelDocument);

// The likeliest causes, one a line without a full stop; none when a frame was a marker or a detection,
// or when no frame was read.
std::vector<std::string> noChannelCauses(const PipelineOptions& options, const Summary& summary,
                                         const OptionWords& words);

}  // namespace reader
