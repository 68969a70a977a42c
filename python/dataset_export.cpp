// The export runs as truckcast-read runs it: the directory prepared (refused when in use), the pipeline
// into a DatasetExport, summary.json written last; the summary comes back as the dict that file holds. The
// inputs' failures are kept in order to raise them (or not) once the export is complete.
#include "python/dataset_export.h"

#include <string>
#include <vector>

#include "python/options.h"
#include "python/stream.h"
#include "reader/dataset.h"

namespace binding {

namespace {

// Hands everything to the export; keeps the failures, and ends the run at a Ctrl-C.
class ExportSink : public reader::RecordSink {
 public:
  explicit ExportSink(reader::DatasetExport& target) : exporter(target) {}
  void frame(const reader::Record& record, const reader::FrameImage& image) override {
    exporter.frame(record, image);
    if (++frames % 64 == 0) {
      py::gil_scoped_acquire acquired;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  void census(const reader::Census& census) override { exporter.census(census); }
  void failure(const std::string& message) override {
    failures.push_back(message);
    exporter.failure(message);
  }
  void warning(const std::string& message) override { exporter.warning(message); }

  std::vector<std::string> failures;

 private:
  reader::DatasetExport& exporter;
  int64_t frames = 0;
};

reader::ImageFormat parseImageFormat(const std::string& name) {
  if (name == "png") return reader::ImageFormat::Png;
  if (name == "jpg" || name == "jpeg") return reader::ImageFormat::Jpeg;
  throw py::value_error("image_format must be \"png\" or \"jpg\", not \"" + name + "\"");
}

reader::BandMode parseBand(const std::string& name) {
  for (reader::BandMode mode : {reader::BandMode::Fill, reader::BandMode::Crop, reader::BandMode::Keep})
    if (name == reader::bandModeName(mode)) return mode;
  throw py::value_error("band must be \"fill\", \"crop\" or \"keep\", not \"" + name + "\"");
}

reader::OutputFormat parseLabels(const std::string& name) {
  if (name == "jsonl") return reader::OutputFormat::Jsonl;
  if (name == "csv") return reader::OutputFormat::Csv;
  throw py::value_error("labels must be \"jsonl\" or \"csv\", not \"" + name + "\"");
}

int parseQuality(const py::handle& quality, reader::ImageFormat format) {
  if (quality.is_none()) return 90;
  if (format != reader::ImageFormat::Jpeg)
    throw py::value_error("quality applies to JPEG images: give image_format=\"jpg\"");
  if (!py::isinstance<py::int_>(quality) || py::isinstance<py::bool_>(quality))
    throw py::type_error("quality must be an integer, not " + std::string(py::str(py::repr(quality))));
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(quality.ptr(), &overflow);
  if (overflow != 0 || value < 1 || value > 100)
    throw py::value_error("quality must lie in 1..100, not " + std::string(py::str(py::repr(quality))));
  return static_cast<int>(value);
}

py::dict exportDataset(const py::object& inputs, const py::object& directory, const py::handle& raw,
                       const std::string& pixelFormat, const py::handle& origin, bool search, const py::handle& threads,
                       const py::handle& stream, bool exactOnly, const py::handle& minimumMargin,
                       const std::string& imageFormat, const py::handle& quality, const std::string& band,
                       const std::string& labels, bool overwrite, const std::string& onError) {
  // One path or a list of them.
  const bool onePath =
      py::isinstance<py::str>(inputs) || py::isinstance<py::bytes>(inputs) || py::hasattr(inputs, "__fspath__");
  const py::args paths = onePath ? py::args(py::make_tuple(inputs)) : py::args(py::tuple(inputs));
  reader::PipelineOptions pipeline = parsePipeline("export_dataset", paths, raw, pixelFormat, origin, search, threads,
                                                   stream, exactOnly, minimumMargin);
  pipeline.wholeFrames = pipeline.wholeMarkers = true;
  const OnError errors = parseOnError(onError);

  reader::DatasetOptions dataset;
  dataset.directory = parseInputs("export_dataset", py::args(py::make_tuple(directory))).front();
  dataset.imageFormat = parseImageFormat(imageFormat);
  dataset.quality = parseQuality(quality, dataset.imageFormat);
  dataset.band = parseBand(band);
  dataset.labels = parseLabels(labels);
  dataset.overwrite = overwrite;
  dataset.inputs = pipeline.inputs;
  // summary.json says what made the export: here, the call with every argument
  dataset.commandLine = {
      std::string(py::str("truckcast.export_dataset({!r}, {!r}, raw={!r}, pixel_format={!r}, "
                          "origin={!r}, search={!r}, threads={!r}, stream={!r}, exact_only={!r}, "
                          "min_margin={!r}, image_format={!r}, quality={!r}, band={!r}, "
                          "labels={!r}, overwrite={!r})")
                      .format(inputs, directory, raw, pixelFormat, origin, search, threads, stream, exactOnly,
                              minimumMargin, imageFormat, quality, band, labels, overwrite))};

  std::vector<std::string> failures;
  std::string refused, failed;
  {
    py::gil_scoped_release released;
    try {
      reader::prepareDatasetDirectory(dataset);
      reader::DatasetExport exporter(dataset);
      ExportSink sink(exporter);
      reader::RunResult result = reader::runPipeline(pipeline, sink);
      exporter.finish(result.summary);
      failures = std::move(sink.failures);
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
  if (!failures.empty() && errors == OnError::Raise) {
    std::string message = failures.front();
    if (failures.size() > 1) message += " (and " + std::to_string(failures.size() - 1) + " more)";
    raiseInputError(message);
  }
  return summary;
}

}  // namespace

void defineExportDataset(py::module_& module) {
  module.def(
      "export_dataset", &exportDataset,
      R"(export_dataset(inputs, directory, *, raw=None, pixel_format="rgb24", origin=None, search=False, threads=None, stream=None, exact_only=False, min_margin=None, image_format="png", quality=None, band="fill", labels="jsonl", overwrite=False, on_error="raise") -> dict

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
  on_error      "raise": once the export is written, an input that could not be read raises
                InputError naming it; "record": the summary is returned all the same (its
                framesFailed counts them)

A directory in use raises FileExistsError before anything is read; an export that fails midway
raises OSError and leaves no labels. The GIL is released while the export runs; Ctrl-C ends it.)",
      py::arg("inputs"), py::arg("directory"), py::kw_only(), py::arg("raw") = py::none(),
      py::arg("pixel_format") = "rgb24", py::arg("origin") = py::none(), py::arg("search") = false,
      py::arg("threads") = py::none(), py::arg("stream") = py::none(), py::arg("exact_only") = false,
      py::arg("min_margin") = py::none(), py::arg("image_format") = "png", py::arg("quality") = py::none(),
      py::arg("band") = "fill", py::arg("labels") = "jsonl", py::arg("overwrite") = false,
      py::arg("on_error") = "raise");
}

}  // namespace binding
