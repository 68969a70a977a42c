// The arguments that the module's calls share, checked as truckcast-read checks its options, with a
// TypeError for a value of the wrong kind and a ValueError for one out of range, each saying what it got.
#include "python/options.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "reader/top_rows.h"

namespace binding {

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

std::vector<std::string> parseInputs(const char* call, const py::args& inputs) {
  if (inputs.empty()) throw py::type_error(std::string(call) + ": give at least one input (a file or a directory)");
  const py::object fsencode = py::module_::import("os").attr("fsencode");
  std::vector<std::string> paths;
  for (const py::handle& input : inputs) {
    if (!py::isinstance<py::str>(input) && !py::isinstance<py::bytes>(input) && !py::hasattr(input, "__fspath__"))
      throw py::type_error(std::string(call) + ": an input is a path (str, bytes or os.PathLike), not " +
                           std::string(py::str(py::type::of(input).attr("__name__"))));
    paths.push_back(fsencode(input).cast<std::string>());
  }
  return paths;
}

std::optional<reader::RawGeometry> parseRaw(const py::handle& raw, const std::string& pixelFormat) {
  const struct {
    const char* name;
    reader::PixelFormat format;
  } formats[] = {{"rgb24", reader::PixelFormat::Rgb24},
                 {"bgr24", reader::PixelFormat::Bgr24},
                 {"rgba", reader::PixelFormat::Rgba},
                 {"bgra", reader::PixelFormat::Bgra}};
  const auto* format = std::find_if(std::begin(formats), std::end(formats),
                                    [&](const auto& entry) { return pixelFormat == entry.name; });
  if (format == std::end(formats))
    throw py::value_error("pixel_format must be rgb24, bgr24, rgba or bgra, not \"" + pixelFormat + "\"");
  if (raw.is_none()) {
    if (format->format != reader::PixelFormat::Rgb24)
      throw py::value_error("pixel_format applies to raw frames only: give raw=(width, height)");
    return std::nullopt;
  }
  py::object size = py::reinterpret_borrow<py::object>(raw);
  if (py::isinstance<py::str>(raw)) {
    const std::string text = raw.cast<std::string>();
    const size_t x = text.find('x');
    auto number = [](const std::string& part) {
      return !part.empty() && part.size() <= 9 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (x == std::string::npos || !number(text.substr(0, x)) || !number(text.substr(x + 1)))
      throw py::value_error("raw must be (width, height) or \"WIDTHxHEIGHT\", not \"" + text + "\"");
    size = py::make_tuple(std::stoi(text.substr(0, x)), std::stoi(text.substr(x + 1)));
  }
  if (!py::isinstance<py::sequence>(size) || py::len(size) != 2)
    throw py::type_error("raw must be None, (width, height) or \"WIDTHxHEIGHT\", not " +
                         std::string(py::str(py::repr(raw))));
  int32_t sides[2];
  for (size_t axis = 0; axis < 2; ++axis) {
    py::object value = py::reinterpret_borrow<py::sequence>(size)[axis];
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
      throw py::type_error("raw must be a pair of integers (width, height), not " +
                           std::string(py::str(py::repr(raw))));
    int overflow = 0;
    const long long side = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || side < 1 || side > reader::maximumImageSide)
      throw py::value_error("raw " + std::string(py::str(py::repr(raw))) + ": each side must lie in 1.." +
                            std::to_string(reader::maximumImageSide));
    sides[axis] = static_cast<int32_t>(side);
  }
  return reader::RawGeometry{sides[0], sides[1], format->format};
}

int parseThreads(const py::handle& threads) {
  if (threads.is_none()) return 0;
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
    throw py::type_error("threads must be None or an integer, not " + std::string(py::str(py::repr(threads))));
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (overflow != 0 || count < 1 || count > 1024)
    throw py::value_error("threads must lie in 1..1024, not " + std::string(py::str(py::repr(threads))));
  return static_cast<int>(count);
}

reader::ModelSettings parseModel(bool exactOnly, const py::handle& minimumMargin) {
  reader::ModelSettings model;
  model.exactOnly = exactOnly;
  if (minimumMargin.is_none()) return model;
  if (exactOnly) throw py::value_error("min_margin applies to the model read, which exact_only turns off");
  if ((!py::isinstance<py::float_>(minimumMargin) && !py::isinstance<py::int_>(minimumMargin)) ||
      py::isinstance<py::bool_>(minimumMargin))
    throw py::type_error("min_margin must be None or a number, not " + std::string(py::str(py::repr(minimumMargin))));
  const double margin = minimumMargin.cast<double>();
  if (!std::isfinite(margin) || margin < reader::defaultMinimumMargin)
    throw py::value_error("min_margin must be a number of at least " +
                          std::to_string(static_cast<int>(reader::defaultMinimumMargin)) + " (the default), not " +
                          std::string(py::str(py::repr(minimumMargin))));
  model.minimumMargin = margin;
  return model;
}

reader::PipelineOptions parsePipeline(const char* call, const py::args& inputs, const py::handle& raw,
                                      const std::string& pixelFormat, const py::handle& origin, bool search,
                                      const py::handle& threads, const py::handle& stream, bool exactOnly,
                                      const py::handle& minimumMargin) {
  reader::PipelineOptions options;
  options.inputs = parseInputs(call, inputs);
  options.raw = parseRaw(raw, pixelFormat);
  options.settings = reader::ReadSettings{parseOrigin(origin), search};
  options.threads = parseThreads(threads);
  options.model = parseModel(exactOnly, minimumMargin);
  if (!stream.is_none()) {
    if (!py::isinstance<py::int_>(stream) || py::isinstance<py::bool_>(stream))
      throw py::type_error("stream must be None or an integer, not " + std::string(py::str(py::repr(stream))));
    if (options.raw) throw py::value_error("stream applies to video files, not to raw frames");
    int overflow = 0;
    const long long index = PyLong_AsLongLongAndOverflow(stream.ptr(), &overflow);
    if (overflow != 0 || index < 0 || index > (1 << 20))
      throw py::value_error("stream must lie in 0.." + std::to_string(1 << 20) + ", not " +
                            std::string(py::str(py::repr(stream))));
    options.stream = static_cast<int>(index);
  }
  return options;
}

OnError parseOnError(const std::string& onError) {
  if (onError == "raise") return OnError::Raise;
  if (onError == "record") return OnError::Record;
  throw py::value_error("on_error must be \"raise\" or \"record\", not \"" + onError + "\"");
}

}  // namespace binding
