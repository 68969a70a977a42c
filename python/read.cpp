// read() and censuses() start a Stream on the pipeline with the options their arguments give; the
// Records class is the iterator over it.
#include "python/read.h"

#include <memory>
#include <string>
#include <vector>

#include "python/options.h"
#include "python/stream.h"

namespace binding {

namespace {

// read() and censuses(): the same arguments, records per frame or per census.
template <Yield what>
std::unique_ptr<Stream> startRun(const py::args& inputs, const py::kwargs& keywords) {
  // Both functions share this body, so the name given to the argument parsers comes from the
  // template argument.
  const char* call = what == Yield::Frames ? "read" : "censuses";
  // The inputs go to parsePipeline by themselves, so the positional arguments here are an empty
  // tuple: read("a.png", search=True) leaves one item in inputs and one entry in keywords.
  const Arguments arguments(
      call, {"raw", "pixel_format", "origin", "search", "threads", "stream", "exact_only", "min_margin", "on_error"}, 0,
      py::tuple(), keywords);
  // The handles borrow their references, which the inputs tuple keeps alive during this call. The
  // options outlive it and are read on the run's thread without the GIL, so they must hold no
  // Python objects.
  reader::PipelineOptions options =
      parsePipeline(call, std::vector<py::handle>(inputs.begin(), inputs.end()), arguments);
  // Parsed before the Stream is made, because its constructor starts the thread: an argument that
  // throws here leaves no run to end.
  const OnError errors = parseOnError(arguments.text("on_error", "raise"));
  // Reading starts now, not at the first __next__, and pauses once 256 items are queued. The
  // thread keeps the Stream's address, so the object must stay where it is allocated; the Python
  // object then owns it.
  return std::make_unique<Stream>(std::move(options), what, errors);
}

}  // namespace

// Records is registered before the functions that return it, so that pybind11 can name it in their
// generated signatures.
void defineRead(py::module_& module) {
  // No constructor is bound. __iter__ gives back the same object, so a second loop goes on where
  // the first stopped.
  py::class_<Stream>(module, "Records", R"(The records of a read() or censuses() run, in order, as they are read.

An iterator (each item a dict) and a context manager: close(), or leaving the with block, ends the run
and its threads; so does dropping the last reference to it.)")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Stream::next)
      .def(
          "close",
          [](Stream& stream) {
            // close() joins the run's thread, which may still be busy with a frame; other Python
            // threads run meanwhile. Queued records are dropped, and a later __next__ raises
            // StopIteration.
            py::gil_scoped_release released;
            stream.close();
          },
          "close()\n\nEnds the run: no more records are read.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Stream& stream, const py::args&) {
        // The exception details are ignored and None is returned, so an exception raised in the
        // with block propagates. Leaving after an explicit close() is harmless, as the join
        // happens once.
        py::gil_scoped_release released;
        stream.close();
      });

  // A local string is enough, since pybind11 copies the docstring; read_frame's must be static
  // because its PyMethodDef keeps the pointer.
  const std::string readDoc =
      R"(read(*inputs, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, on_error="raise") -> Records

Reads captures of the game as truckcast-read does and yields one record per frame, a dict equal to
the tool's JSON Lines record for it. All inputs form one sequence of frames, in the order given.

  inputs        screenshots (PNG, JPEG, WebP, BMP); directories (the screenshots in them, in
                natural order: frame-2 before frame-10); video files (any file that is not an
                image, read through libavformat); with raw, files of raw frames. Each a path or a
                list of paths, as export_dataset takes them: read(["a.png", "b.png"]) is
                read("a.png", "b.png")
  raw           (width, height) or "WIDTHxHEIGHT": the inputs are raw frames as ffmpeg writes them
                (-f rawvideo)
  pixel_format  raw pixel layout: rgb24 (default), bgr24, rgba or bgra
  origin        (x, y): the screen's top-left corner in the image (a window capture with a title
                bar); default (0, 0)
  search        find the screen's corner within the image's top-left )" +
      std::to_string(reader::searchExtent) + " by " + std::to_string(reader::searchExtent) + R"( pixels
  threads       screenshots decoded at a time, a video decoder's threads, and export_dataset's
                images encoded at a time (default: one per core); records keep input order
  stream        the video stream to read (its index in the file; default: the first video)
  exact_only    the exact read alone: no model read of lossy or rescaled captures
  min_margin    the margin a model read needs, at least the default )" +
      std::to_string(static_cast<int>(reader::defaultMinimumMargin)) + R"( (cost units: about nats
                of log-likelihood between the best text and the best different one)
  on_error      "raise": an input that cannot be read raises InputError naming it, after the
                records before it were yielded; "record": yields {"status": "error", "detail":
                message} in its place and goes on

The records stream: reading runs ahead of the consumer by a few hundred records at most, on threads
of its own, with the GIL released. Closing the iterator ends the run. Warnings (a video below the
game's frame rate, raw frames whose size or pixel format seems wrong) come as UserWarning.)";
  // The sink queues frame records and ignores censuses in this instantiation.
  module.def("read", &startRun<Yield::Frames>, readDoc.c_str());
  // Here the sink drops the frame records instead, but failures and warnings are still queued:
  // with on_error="record", error dicts appear among the census dicts.
  module.def(
      "censuses", &startRun<Yield::Censuses>,
      R"(censuses(*inputs, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, on_error="raise") -> Records

Reads the inputs as read() does and yields one record per census, as truckcast-read --censuses does.
A record holds census, source, censusFrame, lastFrame, detections (each with frame, id, distance,
angleToPlayer, heading, speed, and method and margin where the model read it), and, where they apply,
interrupted (detections may be missing), merged (an id repeats: two censuses ran together), cutOff (the
recording ends within it), repeats, suspect and missing, as docs/records.md gives them. A census is yielded once it is complete (the next marker, an unreadable
frame or the end of the inputs) and the two after it are too: its neighbours tell whether it looks
incomplete.)");
}

}  // namespace binding
