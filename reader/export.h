// The dataset export's surface, beside reader.h: one recording into a dataset (DatasetExport, a sink of
// the pipeline), a fleet of them into shards and an index, and the PNG and JPEG writers and the work queue
// the export encodes with, which the scenario runner writes its frames with too.
#pragma once

#include "reader/dataset.h"
#include "reader/encode/jpeg_output.h"
#include "reader/encode/png_output.h"
#include "reader/encode/work_queue.h"
#include "reader/fleet.h"
#include "reader/reader.h"
