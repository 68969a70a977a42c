// A Recording owns a FrameFeed and the sink that collects what it hands over; the GIL is released while
// a frame is read, and a lock keeps the pushes of several threads in order.
#include "python/recording.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "python/arrays.h"
#include "python/options.h"
#include "python/records.h"

namespace binding {

namespace {

// What a FrameFeed hands over, kept for the consumer to take.
class Collector : public reader::RecordSink {
 public:
  void frame(const reader::Record& record, const reader::FrameImage&) override { records.push_back(record); }
  void census(const reader::Census& census) override { censuses.push_back(census); }
  // frames from memory have no input that fails, nor one to warn about
  void failure(const std::string&) override {}
  void warning(const std::string&) override {}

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
    feed.push(name, frameImage(layout, channels, packed));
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
  std::vector<uint8_t> packed;  // a frame laid out as the reader cannot take it, copied
  int64_t pushed = 0;
  bool finished = false;
};

std::unique_ptr<Recording> makeRecording(const py::args& positional, const py::kwargs& keywords) {
  const Arguments arguments("Recording", {"channels", "origin", "search", "exact_only", "min_margin", "source"}, 0,
                            positional, keywords);
  return std::make_unique<Recording>(arguments.text("channels", "rgb"), arguments["origin"],
                                     arguments.flag("search", false), arguments.flag("exact_only", false),
                                     arguments["min_margin"], arguments.text("source", "<array>"));
}

}  // namespace

void defineRecording(py::module_& module) {
  py::class_<Recording>(
      module, "Recording",
      R"(Recording(*, channels="rgb", origin=None, search=False, exact_only=False, min_margin=None, source="<array>")

A recording read one frame at a time, for live capture loops: push() each frame as it comes. The
frames are read as truckcast-read reads the frames of a file: numbered from 0, assigned to censuses
(a census opens at each marker), checked for repeats; a search keeps the origin it found; and where
the exact read refuses a lossy or rescaled frame, the model read calibrates on the recording's own
frames and keeps its calibration for the frames after. The arguments are those of read_frame. A
Recording may be pushed to from several threads; frames are numbered in the order of the pushes.)")
      .def(py::init(&makeRecording))
      .def(
          "push",
          [](Recording& recording, const py::args& positional, const py::kwargs& keywords) {
            return recording.push(Arguments("Recording.push", {"array"}, 1, positional, keywords)["array"]);
          },
          R"(push(array) -> list[dict]

Reads the next frame of the recording (an array as read_frame takes it) and returns the records that
are final now, oldest first: the frame's own record, as a rule. While a calibration gathers frames
(about a dozen, when the exact read first refuses frames of a lossy or rescaled recording), their
records wait, and come out together once it is done; finish() hands over those still waiting.)")
      .def("censuses", &Recording::censuses, R"(censuses() -> list[dict]

The census records completed since the last call, oldest first, as truckcast.censuses() gives them. A census is complete at the next
marker, at an unreadable frame (after which detections may be missing) or at finish(); it is given
once the two censuses after it are complete too, which judge whether it looks incomplete.)")
      .def("finish", &Recording::finish, R"(finish() -> list[dict]

Ends the recording and returns the records of the frames still waiting; the census still open is
complete too (censuses() gives it). A finished recording takes no more frames.)")
      .def_property_readonly("frames", &Recording::frames, "The number of frames pushed so far.");
}

}  // namespace binding
