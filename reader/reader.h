// The receiver's surface for its callers (truckcast-read's tool, the Python module, the scenario runner):
// the options of a run, the records and the field walk of their schema, the sink and its messages, reading
// inputs (runPipeline), a recording fed from memory (FrameFeed) and the one image view. The rest of reader/
// is internal: the build refuses any other reader/ include from reader/tool/, python/ or runner/
// (cmake/reader_layers.cmake).
#pragma once

#include "reader/decode/image_view.h"
#include "reader/input/image_input.h"  // readScreenshotImage: a screenshot, or a dataset's image, whole
#include "reader/input/inputs.h"
#include "reader/no_channel.h"
#include "reader/options.h"
#include "reader/output.h"
#include "reader/pipeline.h"
#include "reader/summary.h"
