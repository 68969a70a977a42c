// The export runs as truckcast-read runs it: the directory prepared (refused when in use), the pipeline
// into a DatasetExport, summary.json written last; the summary comes back as the dict that file holds. The
// inputs' failures are kept in order to raise them (or not) once the export is complete; warnings are
// issued as they come.
#include "python/dataset_export.h"

#include <iterator>
#include <string>
#include <vector>

#include "python/options.h"
#include "python/stream.h"
#include "reader/export.h"

namespace binding {

namespace {

// The export's messages, which come with the GIL released: each warning a UserWarning as it comes (an
// exception when the warnings filter makes it one); the failures kept to be raised once the export is
// written, or, with on_error="record", each a UserWarning too, as they are not raised.
class ExportMessages : public reader::Messages {
 public:
  explicit ExportMessages(OnError errors) : onError(errors) {}
  // The message is stored before the warning is issued, because warning() throws when the warnings
  // filter turns warnings into exceptions, and the failure would otherwise be missing from the
  // list. Under OnError::Raise nothing reaches Python here; exportDataset reads the list once the
  // run is over.
  void failure(const std::string& message) override {
    failures.push_back(message);
    if (onError == OnError::Record) warning(message);
  }
  void warning(const std::string& message) override {
    // The export runs with the GIL released, so it has to be taken back before any Python call. It
    // is also still held when the exception below is built, which fetches the pending Python
    // error.
    py::gil_scoped_acquire acquired;
    // The text passes through validUtf8 since PyErr_WarnEx decodes it as UTF-8, while a message
    // may hold the bytes of a path that are not.
    if (PyErr_WarnEx(PyExc_UserWarning, reader::validUtf8(message).c_str(), 1) != 0) throw py::error_already_set();
  }

  std::vector<std::string> failures;

 private:
  const OnError onError;
};

// Hands everything to the export, and ends the run at a Ctrl-C.
class ExportSink : public reader::RecordSink {
 public:
  // Only a reference is kept, so the exporter must outlive the sink; exportDataset declares the
  // exporter first for that reason.
  explicit ExportSink(reader::DatasetExport& target) : exporter(target) {}
  void frame(const reader::Record& record, const reader::FrameImage& image) override {
    exporter.frame(record, image);
    // The main thread is inside C++ during an export, so Python's handler for Ctrl-C runs only
    // when asked to here. Asking at the 64th, 128th, 192nd frame and so on spares the other frames
    // the cost of taking the GIL. The frame has already gone to the exporter when the exception is
    // thrown.
    if (++frames % 64 == 0) {
      py::gil_scoped_acquire acquired;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  void census(const reader::Census& census) override { exporter.census(census); }
  std::unique_ptr<reader::FrameImage> keep(int64_t frame, const reader::FrameResult& exact,
                                           const reader::FrameImage& image) override {
    return exporter.keep(frame, exact, image);
  }
  void failure(const std::string& message) override { exporter.failure(message); }
  void warning(const std::string& message) override { exporter.warning(message); }

 private:
  reader::DatasetExport& exporter;
  int64_t frames = 0;
};

// What summary.json says made the export: the call with every argument, or its default.
std::string exportCall(const Arguments& arguments, const reader::DatasetOptions& dataset) {
  // Default-constructed options supply the names shown for arguments the caller left out, so the
  // recorded call follows the model's defaults instead of repeating them here.
  const reader::ExportOptions shape;
  const std::string pixelFormat = reader::nameOf(reader::rawPixelFormatNames(), reader::RawGeometry{}.format);
  const std::string imageFormat = reader::nameOf(reader::imageFormatNames(), shape.imageFormat);
  const std::string labels = reader::nameOf(reader::outputFormatNames(), shape.labels);
  // Each placeholder is filled by position with the repr of its value, so the template and the
  // argument list must change together. An argument left out shows its default name, False or
  // None: a call with just 'a.png' and 'out' is recorded with raw=None and search=False. The
  // overwrite and keep_suspect values come from the checked options, and on_error is not recorded.
  // It makes Python objects, so it must run before the GIL is released.
  return py::str(
             "truckcast.export_dataset({!r}, {!r}, raw={!r}, pixel_format={!r}, "
             "origin={!r}, search={!r}, threads={!r}, stream={!r}, exact_only={!r}, "
             "min_margin={!r}, image_format={!r}, quality={!r}, band={!r}, "
             "labels={!r}, overwrite={!r}, keep_suspect={!r})")
      .format(arguments["inputs"], arguments["directory"], arguments["raw"],
              arguments.text("pixel_format", pixelFormat.c_str()), arguments["origin"], arguments.flag("search", false),
              arguments["threads"], arguments["stream"], arguments.flag("exact_only", false), arguments["min_margin"],
              arguments.text("image_format", imageFormat.c_str()), arguments["quality"],
              arguments.text("band", reader::bandModeName(shape.band)), arguments.text("labels", labels.c_str()),
              dataset.overwrite, dataset.keepSuspect)
      .cast<std::string>();
}

// Works in three stages: the arguments are bound and checked with the GIL held, the export runs
// without it, and then, with the GIL held again, the outcome becomes an exception or the summary.
// Errors of the middle stage are carried out of it as text in two strings, because a Python
// exception can only be set while the GIL is held.
py::dict exportDataset(const py::args& positional, const py::kwargs& keywords) {
  // The 2 makes inputs and directory both required and the only arguments accepted by position; a
  // third positional argument is a TypeError. The bound values are borrowed from positional and
  // keywords, which live until this function returns.
  const Arguments arguments(
      "export_dataset",
      {"inputs", "directory", "raw", "pixel_format", "origin", "search", "threads", "stream", "exact_only",
       "min_margin", "image_format", "quality", "band", "labels", "overwrite", "keep_suspect", "on_error"},
      2, positional, keywords);
  const py::handle inputs = arguments["inputs"], directory = arguments["directory"];
  // The inputs argument is passed as one item, whether it is a single path or a list; parseInputs
  // opens a list up.
  const reader::Options options = parseOptions("export_dataset", {inputs}, arguments);
  reader::PipelineOptions pipeline(options.read);
  pipeline.wholeFrames = pipeline.wholeMarkers = true;
  const OnError errors = parseOnError(arguments.text("on_error", "raise"));

  reader::DatasetOptions dataset(options.exported);
  dataset.directory = *options.dataset;
  dataset.inputs = pipeline.inputs;
  dataset.commandLine = {exportCall(arguments, dataset)};

  // Declared outside the block below because its failures are read after the exporter has gone.
  ExportMessages messages(errors);
  std::string refused, failed;
  {
    // From here to the end of the block no Python object may be touched without taking the GIL
    // back, as ExportMessages and ExportSink do. Leaving the block takes it again, also when an
    // exception passes through.
    py::gil_scoped_release released;
    try {
      // Comes before the exporter is built and any frame is read, so a directory that is refused
      // costs no decoding.
      reader::prepareDatasetDirectory(dataset);
      reader::DatasetExport exporter(dataset, pipeline, messages);
      ExportSink sink(exporter);
      reader::RunResult result = reader::runPipeline(pipeline, sink);
      // The summary exists only once the pipeline has returned, so finish comes after it. A run
      // that throws on the way skips finish altogether.
      exporter.finish(result.summary);
      // Issued after finish, so a warnings filter that raises on it does so when the export has
      // already been completed.
      if (const std::string warning = noChannelWarning(pipeline, result.summary); !warning.empty())
        messages.warning(warning);
    } catch (const reader::DatasetHoldsExport& error) {
      refused = std::string(error.what()) + "; give overwrite=True to replace it";
    } catch (const reader::DatasetRefused& error) {
      refused = error.what();
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      failed = error.what();
    }
  }
  if (!refused.empty()) {
    PyErr_SetString(PyExc_FileExistsError, refused.c_str());
    throw py::error_already_set();
  }
  if (!failed.empty()) {
    PyErr_SetString(PyExc_OSError,
                    ("the export to " + dataset.directory + " failed, no labels written: " + failed).c_str());
    throw py::error_already_set();
  }
  const py::object path = py::module_::import("os").attr("path").attr("join")(directory, "summary.json");
  py::dict summary = py::module_::import("json").attr("loads")(
      py::module_::import("pathlib").attr("Path")(path).attr("read_text")("utf-8"));
  // A recording cut before its first frame is a failure, as truckcast-read's exit 1 says, not an empty
  // dataset that looks complete.
  std::vector<std::string> failures = messages.failures;
  if (failures.empty() && summary["frames"].cast<int64_t>() == 0)
    failures.push_back(dataset.inputs.size() == 1
                           ? dataset.inputs.front() + ": no frame read (an empty or cut recording)"
                           : "no frame read from any input");
  // By now the dataset is written and stays on disk; raising only tells the caller that some input
  // was not read. With on_error="record" the summary is returned even when no frame was read.
  if (!failures.empty() && errors == OnError::Raise) {
    std::string message = failures.front();
    // The first failure is given in full and the others are counted: three failures give the first
    // message followed by " (and 2 more)".
    if (failures.size() > 1) message += " (and " + std::to_string(failures.size() - 1) + " more)";
    raiseInputError(message);
  }
  return summary;
}

// What a shard is exported with: export_dataset's options but labels (a shard's are JSON Lines), overwrite
// (a shard replaces itself when redone) and on_error (export_datasets' own). truckcast_fleet takes them
// from here, as truckcast._shard_options.
constexpr const char* shardOptions[] = {"raw",          "pixel_format", "origin",     "search",
                                        "threads",      "stream",       "exact_only", "min_margin",
                                        "image_format", "quality",      "band",       "keep_suspect"};

// One shard of a fleet (reader/fleet.h), for truckcast_fleet's tasks: the options as export_dataset
// takes them; returns {"shard", "status", "message"}. File-system failures raise OSError.
py::dict exportShard(const py::args& positional, const py::kwargs& keywords) {
  // The order matters: the first three are the required ones that may come by position, and
  // check_only and the shard options after them can be given by keyword only.
  std::vector<const char*> parameters = {"recording", "directory", "shard", "check_only"};
  parameters.insert(parameters.end(), std::begin(shardOptions), std::end(shardOptions));
  const Arguments arguments("_export_shard", std::move(parameters), 3, positional, keywords);
  // Errors about a value name export_datasets, the call the user made, while errors in binding the
  // arguments name _export_shard.
  const reader::Options options = parseOptions("export_datasets", {arguments["recording"]}, arguments);
  reader::ShardRequest request;
  request.pipeline = reader::PipelineOptions(options.read);
  request.pipeline.wholeFrames = request.pipeline.wholeMarkers = true;
  request.dataset = reader::DatasetOptions(options.exported);
  request.dataset.directory = *options.dataset;
  const std::string shard = arguments.text("shard", "");
  request.dataset.commandLine = {std::string(
      py::str("truckcast.export_datasets(..., {!r}) shard {!r}").format(request.pipeline.inputs.front(), shard))};
  request.shard = shard;
  request.checkOnly = arguments.flag("check_only", false);
  // Called back while the GIL is released, so it takes the GIL itself. The exception it throws at
  // a Ctrl-C passes through reader::exportShard to the first handler below.
  request.poll = [] {
    py::gil_scoped_acquire acquired;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  reader::ShardOutcome outcome;
  std::string failed;
  {
    py::gil_scoped_release released;
    try {
      outcome = reader::exportShard(request);
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::invalid_argument& error) {
      failed = error.what();
      outcome.status = reader::ShardStatus::Needed;
    } catch (const std::exception& error) {
      failed = error.what();
    }
  }
  if (!failed.empty()) {
    if (outcome.status == reader::ShardStatus::Needed) throw py::value_error(failed);
    PyErr_SetString(PyExc_OSError, failed.c_str());
    throw py::error_already_set();
  }
  py::dict result;
  result["shard"] = shard;
  result["status"] = reader::shardStatusName(outcome.status);
  // pybind11 makes a str by decoding UTF-8 and fails on other bytes, which a message that names a
  // path may hold.
  result["message"] = reader::validUtf8(outcome.message);
  return result;
}

void writeIndex(const py::object& directory) {
  // The path is converted before the GIL is released because parsePath calls os.fsencode.
  const std::string path = parsePath("export_datasets", "directory", directory);
  std::string failed;
  {
    py::gil_scoped_release released;
    try {
      reader::writeFleetIndex(path);
    } catch (const std::exception& error) {
      failed = error.what();
    }
  }
  if (!failed.empty()) {
    PyErr_SetString(PyExc_OSError, failed.c_str());
    throw py::error_already_set();
  }
}

// A task's failure that the task could not record itself (reader/fleet.h), for the index to list.
void recordFailure(const py::object& directory, const py::object& shard, const py::object& recording,
                   const py::object& message) {
  // All four arguments become C++ strings up front, since the block below runs without the GIL and
  // may not read Python objects.
  const std::string path = parsePath("export_datasets", "directory", directory);
  const std::vector<std::string> recordings = {parsePath("export_datasets", "recording", recording)};
  const std::string name = shard.cast<std::string>();
  // the message names the recording, whose path may hold bytes that are not UTF-8 (surrogateescape)
  const std::string text = py::bytes(message.attr("encode")("utf-8", "surrogateescape"));
  std::string failed;
  {
    py::gil_scoped_release released;
    try {
      reader::recordShardFailure(path, name, recordings, text);
    } catch (const std::exception& error) {
      failed = error.what();
    }
  }
  if (!failed.empty()) {
    PyErr_SetString(PyExc_OSError, failed.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

void defineExportDataset(py::module_& module) {
  // Bound with *args and **kwargs, as export_dataset is, so that Arguments does the binding and
  // words the errors. The two helpers below name their parameters with py::arg and leave this to
  // pybind11.
  module.def("_export_shard", &exportShard,
             "_export_shard(recording, directory, shard, *, check_only=False, **export_dataset's options) -> dict\n\n"
             "The task of export_datasets: one shard (reader/fleet.h).");
  // Built from the same array that exportShard accepts, so a name added there reaches both the
  // Python side and the parameter list.
  py::tuple options(std::size(shardOptions));
  for (size_t i = 0; i < std::size(shardOptions); ++i) options[i] = py::str(shardOptions[i]);
  module.attr("_shard_options") = options;
  module.def("_record_failure", &recordFailure,
             "Records a shard's failure that its task could not record itself (reader/fleet.h).", py::arg("directory"),
             py::arg("shard"), py::arg("recording"), py::arg("message"));
  module.def("_write_index", &writeIndex, "Rebuilds a fleet's index from its shards (reader/fleet.h).",
             py::arg("directory"));
  module.def(
      "export_dataset", &exportDataset,
      R"(export_dataset(inputs, directory, *, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, image_format="png", quality=None, band="fill", labels="jsonl", overwrite=False, keep_suspect=False, on_error="raise") -> dict

Exports the complete censuses of the inputs as a dataset, as truckcast-read --dataset DIR does, and
returns its summary (the dict that DIR/summary.json holds: frames, censuses, exported, skipped by
reason, warnings). DIR/images/ gets one image per census (its marker frame, the channel's band
removed), DIR/labels.jsonl (or labels.csv) one label per image; docs/dataset.md describes them.

  inputs        a path or a list of paths, as read() takes them (PNG files, directories, videos,
                raw frames with raw=); raw, pixel_format, origin, search, threads, stream,
                exact_only and min_margin as in read()
  directory     the dataset's directory: it must not exist or be empty, unless overwrite
  image_format  "png" (default) or "jpg"; quality: JPEG quality 1..100 (default 90)
  band          "fill" (default: the band's rows filled from the row below), "crop" or "keep"
  labels        "jsonl" (default) or "csv"
  overwrite     remove what an export writes in the directory first (and nothing else)
  keep_suspect  also export the censuses that look incomplete (the recorder dropped frames), each
                label with "suspect" and why; by default they are skipped (skipped["suspect"])
  on_error      "raise": once the export is written, an input that could not be read raises
                InputError naming it; "record": each is a UserWarning as it comes, and the
                summary is returned all the same (its framesFailed counts them)

Warnings come as UserWarning, as in read(), and are kept in the summary. A directory in use raises
FileExistsError before anything is read; an export that fails midway raises OSError and leaves no
labels. The GIL is released while the export runs; Ctrl-C ends it.)");
}

}  // namespace binding
