// Records as Python dicts, built from the same walk of their fields as the JSON Lines that truckcast-read
// writes (reader/output.h), so a dict equals json.loads of the CLI's line for the same frame.
#pragma once

#include <pybind11/pybind11.h>

#include "reader/reader.h"

namespace binding {

namespace py = pybind11;

// The dicts' keys, as Python strings of the importing interpreter: made once at import and kept in the
// module's state (python/module.h), which frees them with the module.
py::object makeRecordKeys();

// Need the GIL.
py::dict frameRecordDict(const reader::Record& record);
py::dict censusDict(const reader::Census& census);

}  // namespace binding
