// The module `truckcast`: the receiver's library for Python. Frames in memory (numpy arrays) are read in
// place with the GIL released; records are dicts equal to the JSON Lines records of truckcast-read.
#include <pybind11/pybind11.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/arrays.h"
#include "python/dataset_export.h"
#include "python/options.h"
#include "python/records.h"
#include "python/stream.h"

namespace py = pybind11;

namespace binding {

namespace {

// What a FrameFeed hands over, kept for the consumer to take.
class Collector : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override { records.push_back(record); }
  void census(const reader::Census& census) override { censuses.push_back(census); }
  void failure(const std::string&) override {}  // frames from memory have no input that fails

  std::vector<reader::Record> records;
  std::vector<reader::Census> censuses;
};

py::list dicts(std::vector<reader::Record>& records) {
  py::list list;
  for (const reader::Record& record : records) list.append(frameRecordDict(record));
  records.clear();
  return list;
}

// One recording fed a frame at a time, read as the frames of a file are: numbered, assigned to censuses,
// checked for repeats, a search's origin kept, and the model calibrated on the recording's own frames
// where the exact read refuses them (which holds their records back until the calibration is done).
class Recording {
 public:
  Recording(const std::string& channelOrder, const py::handle& origin, bool search, bool exactOnly,
            const py::handle& minimumMargin, std::string source)
      : channels(parseChannels(channelOrder)),
        settings{parseOrigin(origin), search},
        name(std::move(source)),
        feed(settings, parseModel(exactOnly, minimumMargin), collector) {}

  py::list push(const py::handle& array) {
    std::vector<reader::Record> ready = read(array, false);
    return dicts(ready);
  }

  py::list finish() {
    std::vector<reader::Record> ready;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex);
      if (!finished) feed.finish();
      finished = true;
      ready.swap(collector.records);
    }
    return dicts(ready);
  }

  // The records final after pushing `array`, and with `last` after finishing too. The GIL is held only
  // to look at the array.
  std::vector<reader::Record> read(const py::handle& array, bool last) {
    const ArrayLayout layout = arrayLayout(array);
    std::vector<reader::Record> ready;
    py::gil_scoped_release released;
    std::lock_guard lock(mutex);
    if (finished) throw py::value_error("push: the recording was finished");
    FrameView view(layout, channels, reader::rowsNeeded(layout.height, settings));
    feed.push(name, view.rows());
    ++pushed;
    if (last) {
      feed.finish();
      finished = true;
    }
    ready.swap(collector.records);
    return ready;
  }

  py::list censuses() {
    std::vector<reader::Census> complete;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex);
      complete.swap(collector.censuses);
    }
    py::list list;
    for (const reader::Census& census : complete) list.append(censusDict(census));
    return list;
  }

  int64_t frames() {
    std::lock_guard lock(mutex);
    return pushed;
  }

 private:
  const Channels channels;
  const reader::ReadSettings settings;
  const std::string name;
  std::mutex mutex;  // the fields below: a recording may be pushed to from several threads
  Collector collector;
  reader::FrameFeed feed;
  int64_t pushed = 0;
  bool finished = false;
};

// Keeps the one record of a recording of one frame.
class OneRecord : public reader::RecordSink {
 public:
  void frame(const reader::Record& frameRecord, const reader::FrameImage&) override {
    record = frameRecord;
    ++frames;
  }
  void census(const reader::Census&) override {}
  void failure(const std::string&) override {}  // frames from memory have no input that fails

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
    FrameView view(layout, channels, reader::rowsNeeded(layout.height, settings));
    feed.push(source, view.rows());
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
  static const char* const names[] = {"array", "channels", "origin", "search", "exact_only", "min_margin", "source"};
  constexpr Py_ssize_t count = std::size(names);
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
      PyErr_Format(PyExc_TypeError, "read_frame() got an unexpected keyword argument '%U'", name);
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

// read() and censuses(): the same options, records per frame or per census.
template <Yield what>
std::unique_ptr<Stream> startRun(const py::args& inputs, const py::handle& raw, const std::string& pixelFormat,
                                 const py::handle& origin, bool search, const py::handle& threads,
                                 const py::handle& stream, bool exactOnly, const py::handle& minimumMargin,
                                 const std::string& onError) {
  reader::PipelineOptions options = parsePipeline(what == Yield::Frames ? "read" : "censuses", inputs, raw, pixelFormat,
                                                  origin, search, threads, stream, exactOnly, minimumMargin);
  const OnError errors = parseOnError(onError);
  return std::make_unique<Stream>(std::move(options), what, errors);
}

}  // namespace

}  // namespace binding

PYBIND11_MODULE(truckcast, module) {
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
  InputError                         an input that cannot be read

Records are described in docs/records.md: status "marker", "detection", "no-signal" or "unreadable",
the five values of a detection (id, distance, angleToPlayer, heading, speed), the census it belongs
to, and for a frame that was not read, the reason in a code and in words.)";
  module.attr("__version__") = TRUCKCAST_VERSION;

  const char* const readFrameDoc =
      R"(read_frame(array, *, channels="rgb", origin=None, search=False, exact_only=False, min_margin=None, source="<array>") -> dict

Reads the screen channel of one frame held in memory and returns its record.

  array       a numpy uint8 array: H x W (grey), H x W x 3 or H x W x 4. Views (a crop, rows
              flipped, a reversed channel axis) are read in place: the frame is not copied.
  channels    "rgb" (the default) or "bgr" for OpenCV's order; ignored for grey frames.
  origin      (x, y): the screen's top-left corner in the image (a window capture with a title
              bar); default (0, 0).
  search      look for the screen's origin within 64 pixels of the image's top-left corner,
              trying `origin` first.
  exact_only  the exact read alone. A lossy or rescaled frame needs the model read, which is
              calibrated on a recording's frames: use a Recording for those.
  min_margin  the margin a model read needs, at least the default 20.
  source      the record's "source" field.

The record is that of a recording of one frame: frame 0, and census 0 if the frame is a marker.
A wrong dtype raises TypeError, a wrong shape or channels ValueError. The GIL is released while
the frame is read, so threads read frames in parallel.)";
  static PyMethodDef readFrameMethod = {"read_frame",
                                        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                                            static_cast<_PyCFunctionFastWithKeywords>(&readFrameEntry))),
                                        METH_FASTCALL | METH_KEYWORDS, readFrameDoc};
  PyObject* readFrameFunction = PyCFunction_NewEx(&readFrameMethod, nullptr, module.attr("__name__").ptr());
  if (!readFrameFunction) throw py::error_already_set();
  module.add_object("read_frame", py::reinterpret_steal<py::object>(readFrameFunction));

  py::object inputError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "truckcast.InputError",
      "An input that cannot be read (missing, not an image or video, cut off, corrupt); the message names it.\n"
      "A subclass of both OSError and ValueError.",
      py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError)).ptr(), nullptr));
  if (!inputError) throw py::error_already_set();
  module.attr("InputError") = inputError;
  setInputError(inputError);

  py::class_<Stream>(module, "Records", R"(The records of a read() or censuses() run, in order, as they are read.

An iterator (each item a dict) and a context manager: close(), or leaving the with block, ends the run
and its threads; so does dropping the last reference to it.)")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Stream::next)
      .def(
          "close",
          [](Stream& stream) {
            py::gil_scoped_release released;
            stream.close();
          },
          "close()\n\nEnds the run: no more records are read.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Stream& stream, const py::args&) {
        py::gil_scoped_release released;
        stream.close();
      });

  const char* const readDoc =
      R"(read(*inputs, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, on_error="raise") -> Records

Reads captures of the game as truckcast-read does and yields one record per frame, a dict equal to
the tool's JSON Lines record for it. All inputs form one sequence of frames, in the order given.

  inputs        PNG files; directories (the PNG files in them, in natural order: frame-2 before
                frame-10); video files (any file that is not a PNG, read through libavformat);
                with raw, files of raw frames
  raw           (width, height) or "WIDTHxHEIGHT": the inputs are raw frames as ffmpeg writes them
                (-f rawvideo)
  pixel_format  raw pixel layout: rgb24 (default), bgr24, rgba or bgra
  origin        (x, y): the screen's top-left corner in the image (a window capture with a title
                bar); default (0, 0)
  search        find the screen's corner within the image's top-left 64 by 64 pixels
  threads       PNG files decoded at a time, and a video decoder's threads (default: one per
                core); records keep input order
  stream        the video stream to read (its index in the file; default: the first video)
  exact_only    the exact read alone: no model read of lossy or rescaled captures
  min_margin    the margin a model read needs, at least the default 20 (cost units: about nats
                of log-likelihood between the best text and the best different one)
  on_error      "raise": an input that cannot be read raises InputError naming it, after the
                records before it were yielded; "record": yields {"status": "error", "detail":
                message} in its place and goes on

The records stream: reading runs ahead of the consumer by a few hundred records at most, on threads
of its own, with the GIL released. Closing the iterator ends the run.)";
  module.def("read", &startRun<Yield::Frames>, readDoc, py::arg("raw") = py::none(), py::arg("pixel_format") = "rgb24",
             py::arg("origin") = py::none(), py::arg("search") = false, py::arg("threads") = py::none(),
             py::arg("stream") = py::none(), py::arg("exact_only") = false, py::arg("min_margin") = py::none(),
             py::arg("on_error") = "raise");
  module.def(
      "censuses", &startRun<Yield::Censuses>,
      R"(censuses(*inputs, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, on_error="raise") -> Records

Reads the inputs as read() does and yields one record per census, as truckcast-read --censuses:
census, source, censusFrame, lastFrame, detections (each with frame, id, distance, angleToPlayer,
heading, speed), and interrupted when an unreadable frame ended it. A census is yielded once the
next marker, an unreadable frame or the end of the inputs completes it.)",
      py::arg("raw") = py::none(), py::arg("pixel_format") = "rgb24", py::arg("origin") = py::none(),
      py::arg("search") = false, py::arg("threads") = py::none(), py::arg("stream") = py::none(),
      py::arg("exact_only") = false, py::arg("min_margin") = py::none(), py::arg("on_error") = "raise");

  defineExportDataset(module);

  py::class_<Recording>(
      module, "Recording",
      R"(Recording(*, channels="rgb", origin=None, search=False, exact_only=False, min_margin=None, source="<array>")

A recording read one frame at a time, for live capture loops: push() each frame as it comes. The
frames are read as truckcast-read reads the frames of a file: numbered from 0, assigned to censuses
(a census opens at each marker), checked for repeats; a search keeps the origin it found; and where
the exact read refuses a lossy or rescaled frame, the model read calibrates on the recording's own
frames and keeps its calibration for the frames after. The arguments are those of read_frame. A
Recording may be pushed to from several threads; frames are numbered in the order of the pushes.)")
      .def(py::init<const std::string&, const py::handle&, bool, bool, const py::handle&, std::string>(), py::kw_only(),
           py::arg("channels") = "rgb", py::arg("origin") = py::none(), py::arg("search") = false,
           py::arg("exact_only") = false, py::arg("min_margin") = py::none(), py::arg("source") = "<array>")
      .def("push", &Recording::push, py::arg("array"), R"(push(array) -> list[dict]

Reads the next frame of the recording (an array as read_frame takes it) and returns the records that
are final now, oldest first: the frame's own record, as a rule. While a calibration gathers frames
(about a dozen, when the exact read first refuses frames of a lossy or rescaled recording), their
records wait, and come out together once it is done; finish() hands over those still waiting.)")
      .def("censuses", &Recording::censuses, R"(censuses() -> list[dict]

The census records completed since the last call, oldest first (a census is complete at the next
marker, at an unreadable frame, after which detections may be missing, or at finish()).)")
      .def("finish", &Recording::finish, R"(finish() -> list[dict]

Ends the recording and returns the records of the frames still waiting; the census still open is
complete too (censuses() gives it). A finished recording takes no more frames.)")
      .def_property_readonly("frames", &Recording::frames, "The number of frames pushed so far.");
}
