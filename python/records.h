// Records as Python dicts, built from the same walk of their fields as the JSON Lines that truckcast-read
// writes (reader/output.h), so a dict equals json.loads of the CLI's line for the same frame.
#pragma once

#include <pybind11/pybind11.h>

#include "reader/sequence.h"

namespace binding {

namespace py = pybind11;

py::dict frameRecordDict(const reader::Record& record);
py::dict censusDict(const reader::Census& census);

}  // namespace binding
