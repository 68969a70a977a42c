// The module `truckcast`: the receiver's library for Python. Frames in memory (numpy arrays) are read in
// place with the GIL released; records are dicts equal to the JSON Lines records of truckcast-read.
// This file makes the module; each call is defined in a file of its own.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "python/dataset_export.h"
#include "python/dataset_images.h"
#include "python/module.h"
#include "python/read.h"
#include "python/read_frame.h"
#include "python/records.h"
#include "python/recording.h"
#include "python/stream.h"

namespace py = pybind11;

namespace {

struct ModuleState {
  PyObject* inputError;  // truckcast.InputError, made at import
  PyObject* recordKeys;  // the capsule of the records' dict keys (python/records.h), made at import
};

ModuleState& stateOf(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int traverseState(PyObject* module, visitproc visit, void* arg) {  // Py_VISIT wants these names
  Py_VISIT(stateOf(module).inputError);
  Py_VISIT(stateOf(module).recordKeys);
  return 0;
}

int clearState(PyObject* module) {
  Py_CLEAR(stateOf(module).inputError);
  Py_CLEAR(stateOf(module).recordKeys);
  return 0;
}

void freeState(void* module) { clearState(static_cast<PyObject*>(module)); }

// Initialised in one phase, so that PyState_FindModule finds each interpreter's own module; the state
// lives in the module object, not in this file.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "truckcast",
    nullptr,              // the doc, set by defineModule
    sizeof(ModuleState),  // the state's room in each module object
    nullptr,
    nullptr,
    traverseState,
    clearState,
    freeState,
};

void defineModule(py::module_& module);

}  // namespace

namespace binding {

namespace {

ModuleState& state() {
  PyObject* module = PyState_FindModule(&definition);
  if (!module) throw std::logic_error("truckcast: the module is not imported in this interpreter");
  return stateOf(module);
}

}  // namespace

py::handle inputErrorType() { return state().inputError; }

py::handle recordKeysCapsule() { return state().recordKeys; }

}  // namespace binding

// PYBIND11_MODULE's entry, but with a module definition that has room for the state.
PYBIND11_PLUGIN_IMPL(truckcast) {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  try {
    auto module = py::reinterpret_steal<py::module_>(PyModule_Create(&definition));
    if (!module) throw py::error_already_set();
    defineModule(module);
    return module.release().ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

namespace {

void defineModule(py::module_& module) {
  using namespace binding;
  py::options options;
  options.disable_function_signatures();  // each docstring opens with its signature, as the stubs give it
  module.doc() = R"(The truckcast receiver: reads the screen channel that the truckcast module paints along the top
edge of the game's screen, from captures and from frames held in memory (numpy arrays), and returns
one record per frame: a dict with the same fields and values as a JSON Lines record of truckcast-read.

  read(*inputs)                      captures (PNG files, directories, videos, raw frames):
                                     a record per frame
  censuses(*inputs)                  the same inputs: a record per census
  export_dataset(inputs, directory)  the dataset export of truckcast-read --dataset
  read_frame(array)                  one frame in memory
  Recording()                        frames of one recording, pushed one at a time (a live
                                     capture loop)
  export_datasets(recordings, dir)   a shard per recording, on Dask or this machine's cores
  Dataset(directory)                 an exported dataset or fleet, image by image, for training
  Records                            the iterator of records that read() and censuses() return
  InputError                         an input that cannot be read

Records are described in docs/records.md: status "marker", "detection", "no-signal" or "unreadable",
the five values of a detection (id, distance, angleToPlayer, heading, speed), the census it belongs
to, and for a frame that was not read, the reason in a code and in words.)";
  module.attr("__version__") = TRUCKCAST_VERSION;
  // The fleet's part is Python (truckcast_fleet.py, beside this module), imported at first use: it imports
  // this module, and Dask only when a fleet runs.
  module.attr("__getattr__") = py::cpp_function([](const std::string& name) -> py::object {
    if (name == "export_datasets" || name == "Dataset")
      return py::module_::import("truckcast_fleet").attr(name.c_str());
    PyErr_SetString(PyExc_AttributeError, ("module 'truckcast' has no attribute '" + name + "'").c_str());
    throw py::error_already_set();
  });

  defineReadFrame(module);

  py::object inputError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "truckcast.InputError",
      "An input that cannot be read (missing, not an image or video, cut off, corrupt); the message names it.\n"
      "A subclass of both OSError and ValueError.",
      py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError)).ptr(), nullptr));
  if (!inputError) throw py::error_already_set();
  module.attr("InputError") = inputError;
  stateOf(module.ptr()).inputError = inputError.inc_ref().ptr();
  stateOf(module.ptr()).recordKeys = makeRecordKeys().release().ptr();

  defineRead(module);
  defineExportDataset(module);
  defineReadImage(module);
  defineRecording(module);
}

}  // namespace
