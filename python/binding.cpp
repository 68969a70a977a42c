// The module `truckcast`: the receiver's library for Python. Frames in memory (numpy arrays) are read in
// place with the GIL released; records are dicts equal to the JSON Lines records of truckcast-read.
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

#include "python/arrays.h"
#include "python/records.h"
#include "reader/top_rows.h"

namespace py = pybind11;

namespace binding {

namespace {

// None, or an (x, y) pair within the sides the reader accepts, as truckcast-read's --origin.
reader::Origin parseOrigin(const py::handle& origin) {
  if (origin.is_none()) return {};
  auto invalid = [&] {
    return py::type_error("origin must be None or a pair of integers (x, y), not " +
                          std::string(py::str(py::repr(origin))));
  };
  if (!py::isinstance<py::sequence>(origin) || py::isinstance<py::str>(origin) || py::len(origin) != 2) throw invalid();
  auto values = py::reinterpret_borrow<py::sequence>(origin);
  int32_t coordinates[2];
  for (size_t axis = 0; axis < 2; ++axis) {
    py::object value = values[axis];
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) throw invalid();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || number < 0 || number > reader::maximumImageSide)
      throw py::value_error("origin " + std::string(py::str(py::repr(origin))) + ": each coordinate must lie in 0.." +
                            std::to_string(reader::maximumImageSide));
    coordinates[axis] = static_cast<int32_t>(number);
  }
  return {coordinates[0], coordinates[1]};
}

// One recording fed a frame at a time. The frames are numbered, assigned to censuses and checked for
// repeats as when truckcast-read reads a file; a search keeps the origin it found for the next frame.
class Recording {
 public:
  Recording(const std::string& channelOrder, const py::handle& origin, bool search, std::string source)
      : channels(parseChannels(channelOrder)), settings{parseOrigin(origin), search}, name(std::move(source)) {
    hint = settings.origin;
  }

  py::dict push(const py::handle& array) {
    const ArrayLayout layout = arrayLayout(array);
    reader::Record record;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex);
      if (finished) throw py::value_error("push: the recording was finished");
      FrameView view(layout, channels, reader::rowsNeeded(layout.height, settings));
      record = sequence.add(name, reader::readFrame(view.rows(), settings, hint));
    }
    return frameRecordDict(record);
  }

  py::list censuses() { return censusList(false); }
  py::list finish() { return censusList(true); }

  int64_t frames() {
    std::lock_guard lock(mutex);
    return sequence.frames();
  }

 private:
  py::list censusList(bool finishing) {
    std::vector<reader::Census> complete;
    {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex);
      if (finishing && !finished) {
        sequence.finish();
        finished = true;
      }
      complete = sequence.takeCensuses();
    }
    py::list list;
    for (const reader::Census& census : complete) list.append(censusDict(census));
    return list;
  }

  const Channels channels;
  const reader::ReadSettings settings;
  const std::string name;
  std::mutex mutex;  // the fields below: a recording may be pushed to from several threads
  reader::Sequence sequence;
  reader::Origin hint;  // where a search tries first: the origin found in the last frame that had cells
  bool finished = false;
};

py::dict readFrame(const py::handle& array, const std::string& channelOrder, const py::handle& origin, bool search,
                   const std::string& source) {
  Recording recording(channelOrder, origin, search, source);
  return recording.push(array);
}

}  // namespace

}  // namespace binding

PYBIND11_MODULE(truckcast, module) {
  using namespace binding;
  py::options options;
  options.disable_function_signatures();  // each docstring opens with its signature, as the stubs give it
  module.doc() = R"(The truckcast receiver: reads the screen channel that the truckcast module paints along the top
edge of the game's screen, from frames held in memory (numpy arrays), and returns one record per
frame: a dict with the same fields and values as a JSON Lines record of truckcast-read.

  read_frame(array)       one frame in memory
  Recording()             frames of one recording, pushed one at a time (a live capture loop)

Records are described in docs/records.md: status "marker", "detection", "no-signal" or "unreadable",
the five values of a detection (id, distance, angleToPlayer, heading, speed), the census it belongs
to, and for a frame that was not read, the reason in a code and in words.)";
  module.attr("__version__") = TRUCKCAST_VERSION;

  const char* const readFrameDoc =
      R"(read_frame(array, *, channels="rgb", origin=None, search=False, source="<array>") -> dict

Reads the screen channel of one frame held in memory and returns its record.

  array      a numpy uint8 array: H x W (grey), H x W x 3 or H x W x 4. Views (a crop, every
             other row, a reversed channel axis) are read in place: the frame is not copied.
  channels   "rgb" (the default) or "bgr" for OpenCV's order; ignored for grey frames.
  origin     (x, y): the screen's top-left corner in the image (a window capture with a title
             bar); default (0, 0).
  search     look for the screen's origin within 64 pixels of the image's top-left corner,
             trying `origin` first.
  source     the record's "source" field.

The record is that of a recording of one frame: frame 0, and census 0 if the frame is a marker.
A wrong dtype raises TypeError, a wrong shape or channels ValueError. The GIL is released while
the frame is read, so threads read frames in parallel.)";
  module.def("read_frame", &readFrame, readFrameDoc, py::arg("array"), py::kw_only(), py::arg("channels") = "rgb",
             py::arg("origin") = py::none(), py::arg("search") = false, py::arg("source") = "<array>");

  py::class_<Recording>(module, "Recording",
                        R"(Recording(*, channels="rgb", origin=None, search=False, source="<array>")

A recording read one frame at a time, for live capture loops: push() each frame as it comes and get
its record. The frames are numbered from 0, assigned to censuses (a census opens at each marker) and
checked for repeats as truckcast-read does for the frames of a file; a search keeps the origin it
found for the frames after. The arguments are those of read_frame. A Recording may be pushed to from
several threads; the frames are numbered in the order the pushes take place.)")
      .def(py::init<const std::string&, const py::handle&, bool, std::string>(), py::kw_only(),
           py::arg("channels") = "rgb", py::arg("origin") = py::none(), py::arg("search") = false,
           py::arg("source") = "<array>")
      .def("push", &Recording::push, py::arg("array"), R"(push(array) -> dict

Reads the next frame of the recording (an array as read_frame takes it) and returns its record.)")
      .def("censuses", &Recording::censuses, R"(censuses() -> list[dict]

The census records completed since the last call (a census is complete at the next marker, or at an
unreadable frame, after which detections may be missing), oldest first.)")
      .def("finish", &Recording::finish, R"(finish() -> list[dict]

Ends the recording: the census still open is complete too. Returns the census records not yet
taken. A finished recording takes no more frames.)")
      .def_property_readonly("frames", &Recording::frames, "The number of frames pushed so far.");
}
