// The module's state: made when an interpreter imports truckcast and dropped with that interpreter's
// module, so that no Python object of one interpreter is kept in a global that outlives it.
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

namespace py = pybind11;

// The class truckcast.InputError of the calling interpreter's module. Needs the GIL.
py::handle inputErrorType();
// The capsule of the dict keys of records (python/records.h) of the calling interpreter's module. Needs
// the GIL.
py::handle recordKeysCapsule();

}  // namespace binding
