// The arguments of the module's calls as the reader's own types: paths, sizes, origins, thread counts.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "python/stream.h"
#include "reader/cells.h"
#include "reader/pipeline.h"

namespace binding {

namespace py = pybind11;

// None, or an (x, y) pair within the sides the reader accepts, as truckcast-read's --origin.
reader::Origin parseOrigin(const py::handle& origin);
// Paths (str, bytes or os.PathLike) of files and directories; at least one. `call` names the call.
std::vector<std::string> parseInputs(const char* call, const py::args& inputs);
// None, (width, height) or "WIDTHxHEIGHT", as --raw, with a pixel format of --pixel-format's.
std::optional<reader::RawGeometry> parseRaw(const py::handle& raw, const std::string& pixelFormat);
// None (one per core) or 1..1024, as --threads.
int parseThreads(const py::handle& threads);
// exact_only and min_margin (None: the default), as --exact-only and --min-margin.
reader::ModelSettings parseModel(bool exactOnly, const py::handle& minimumMargin);
// Everything read(), censuses() and export_dataset() take but on_error.
reader::PipelineOptions parsePipeline(const char* call, const py::args& inputs, const py::handle& raw,
                                      const std::string& pixelFormat, const py::handle& origin, bool search,
                                      const py::handle& threads, const py::handle& stream, bool exactOnly,
                                      const py::handle& minimumMargin);
// "raise" or "record".
OnError parseOnError(const std::string& onError);

}  // namespace binding
