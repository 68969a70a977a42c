// read_frame reads its frame on the stack, as a recording of one frame that is finished at once, and
// takes its arguments through the vectorcall protocol rather than pybind11's dispatch.
#include "python/read_frame.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "python/arrays.h"
#include "python/options.h"
#include "python/records.h"

namespace binding {

namespace {

// Keeps the one record of a recording of one frame.
class OneRecord : public reader::RecordSink {
 public:
  void frame(const reader::Record& frameRecord, const reader::FrameImage&) override {
    record = frameRecord;
    ++frames;
  }
  void census(const reader::Census&) override {}
  // frames from memory have no input that fails, nor one to warn about
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}

  reader::Record record;
  int frames = 0;
};

// A recording of one frame, finished: its one record is final. Made on the stack, as a Recording would
// cost a lock, a name and two lists for nothing here.
py::dict readFrame(const py::handle& array, Channels channels, const reader::ReadSettings& settings,
                   const reader::ModelSettings& model, const std::string& source) {
  const ArrayLayout layout = arrayLayout(array);
  OneRecord sink;
  {
    py::gil_scoped_release released;
    reader::FrameFeed feed(settings, model, sink);
    std::vector<uint8_t> packed;
    feed.push(source, frameImage(layout, channels, packed));
    feed.finish();
  }
  if (sink.frames != 1) throw std::logic_error("a recording of one frame gave " + std::to_string(sink.frames));
  return frameRecordDict(sink.record);
}

// The text of a str argument; a TypeError naming the argument otherwise.
std::string textArgument(const char* name, PyObject* value) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
  if (text) return std::string(text, static_cast<size_t>(size));
  if (PyErr_Occurred()) throw py::error_already_set();
  throw py::type_error(std::string("read_frame(): ") + name + " must be a str, not " + Py_TYPE(value)->tp_name);
}

bool truthArgument(PyObject* value) {
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// read_frame's entry, written against the C API rather than bound by pybind11: pybind11's dispatch of its
// seven arguments cost about 0.2 us a call, a twentieth of the read of a 1080p frame, and read_frame is
// called once per frame of a capture loop. The arguments are taken as Python takes them.
PyObject* readFrameEntry(PyObject*, PyObject* const* arguments, Py_ssize_t positional, PyObject* keywordNames) {
  static const std::vector<const char*> names = {"array",      "channels",   "origin", "search",
                                                 "exact_only", "min_margin", "source"};
  constexpr Py_ssize_t count = 7;
  PyObject* values[count] = {};
  if (positional > 1) {
    PyErr_Format(PyExc_TypeError, "read_frame() takes 1 positional argument but %zd were given", positional);
    return nullptr;
  }
  if (positional == 1) values[0] = arguments[0];
  const Py_ssize_t keywords = keywordNames ? PyTuple_GET_SIZE(keywordNames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(keywordNames, k);
    Py_ssize_t slot = 0;
    while (slot < count && PyUnicode_CompareWithASCIIString(name, names[slot]) != 0) ++slot;
    if (slot == count) {
      try {
        PyErr_SetString(PyExc_TypeError, unexpectedKeyword("read_frame()", name, names).c_str());
      } catch (py::error_already_set& error) {
        error.restore();
      }
      return nullptr;
    }
    if (values[slot]) {
      PyErr_Format(PyExc_TypeError, "read_frame() got multiple values for argument '%s'", names[slot]);
      return nullptr;
    }
    values[slot] = arguments[positional + k];
  }
  if (!values[0]) {
    PyErr_SetString(PyExc_TypeError, "read_frame() missing required argument 'array'");
    return nullptr;
  }
  try {
    const Channels channels = values[1] ? parseChannels(textArgument("channels", values[1])) : Channels::Rgb;
    const reader::ReadSettings settings{values[2] ? parseOrigin(values[2]) : reader::Origin{},
                                        values[3] && truthArgument(values[3])};
    const reader::ModelSettings model =
        parseModel(values[4] && truthArgument(values[4]), values[5] ? py::handle(values[5]) : py::none());
    const std::string source = values[6] ? textArgument("source", values[6]) : "<array>";
    return readFrame(values[0], channels, settings, model, source).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

}  // namespace

// METH_FASTCALL | METH_KEYWORDS's signature, spelt out: before Python 3.13 the headers name it only
// privately. The cast checks readFrameEntry against it.
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

void defineReadFrame(py::module_& module) {
  static const std::string readFrameDoc =
      R"(read_frame(array, *, channels="rgb", origin=None, search=False, exact_only=False, min_margin=None, source="<array>") -> dict

Reads the screen channel of one frame held in memory and returns its record.

  array       a numpy uint8 array: H x W (grey), H x W x 3 or H x W x 4. Views (a crop, rows
              flipped, a reversed channel axis) are read in place: the frame is not copied.
  channels    "rgb" (the default) or "bgr" for OpenCV's order; ignored for grey frames.
  origin      (x, y): the screen's top-left corner in the image (a window capture with a title
              bar); default (0, 0).
  search      look for the screen's origin within )" +
      std::to_string(reader::searchExtent) + R"( pixels of the image's top-left corner,
              trying `origin` first.
  exact_only  the exact read alone. A lossy or rescaled frame needs the model read, which is
              calibrated on a recording's frames: use a Recording for those.
  min_margin  the margin a model read needs, at least the default )" +
      std::to_string(static_cast<int>(reader::defaultMinimumMargin)) + R"(.
  source      the record's "source" field.

The record is that of a recording of one frame: frame 0, and census 0 if the frame is a marker.
A wrong dtype raises TypeError, a wrong shape or channels ValueError. The GIL is released while
the frame is read, so threads read frames in parallel.)";
  static PyMethodDef readFrameMethod = {
      "read_frame", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(static_cast<FastCall>(&readFrameEntry))),
      METH_FASTCALL | METH_KEYWORDS, readFrameDoc.c_str()};
  PyObject* readFrameFunction = PyCFunction_NewEx(&readFrameMethod, nullptr, module.attr("__name__").ptr());
  if (!readFrameFunction) throw py::error_already_set();
  module.add_object("read_frame", py::reinterpret_steal<py::object>(readFrameFunction));
}

}  // namespace binding
