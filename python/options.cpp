// The arguments that the module's calls share, turned into the options model's types with a TypeError for
// a value of the wrong kind, then checked by the model, as truckcast-read's are, with a ValueError.
#include "python/options.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "reader/reader.h"

namespace binding {

std::string unexpectedKeyword(const std::string& call, const py::handle& keyword,
                              const std::vector<const char*>& names) {
  std::string message = call + " got an unexpected keyword argument '" + std::string(py::str(keyword)) + "'";
  py::list candidates;
  for (const char* name : names) candidates.append(name);
  // get_close_matches returns at most one name here and applies its default cutoff of 0.6. For
  // 'orign' against 'origin' five letters match out of eleven in total, a ratio of 2*5/11 or about
  // 0.91, so it is suggested; a keyword that resembles no parameter gets no suggestion.
  const py::list close = py::module_::import("difflib").attr("get_close_matches")(keyword, candidates, 1);
  if (!close.empty()) message += "; did you mean '" + std::string(py::str(close[0])) + "'?";
  return message;
}

// Fills one slot per parameter, first from the positional arguments and then from the keywords,
// and checks last that the required slots are filled. A null handle means not given, which keeps
// an explicit None apart from a missing argument. The slots are borrowed references, so the tuple
// and the dict must outlive this object. The slots are sized from names, which must therefore stay
// declared before values in the class.
Arguments::Arguments(const char* callName, std::vector<const char*> parameters, size_t required,
                     const py::tuple& positional, const py::dict& keywords)
    : call(std::string(callName) + "()"), names(std::move(parameters)), values(names.size()) {
  // The number of required parameters is also the limit for positional ones, so the loop below
  // cannot run past the slots. With two required and three given, the message reads "takes 2
  // positional arguments but 3 were given".
  if (positional.size() > required) {
    const std::string takes = required == 0   ? "no positional arguments"
                              : required == 1 ? "1 positional argument"
                                              : std::to_string(required) + " positional arguments";
    throw py::type_error(call + " takes " + takes + " but " + std::to_string(positional.size()) +
                         (positional.size() == 1 ? " was" : " were") + " given");
  }
  for (size_t index = 0; index < positional.size(); ++index) values[index] = positional[index];
  for (const auto& [keyword, value] : keywords) {
    const std::string given = py::str(keyword);
    // The search ends at names.size() when no parameter has this name, which the next check
    // reports.
    size_t index = 0;
    while (index < names.size() && given != names[index]) ++index;
    if (index == names.size()) throw py::type_error(unexpectedKeyword(call, keyword, names));
    // A slot already filled means that the argument came both by position and by keyword, as in
    // export_dataset("a.png", "out", inputs="b.png"). An explicit None fills a slot too.
    if (values[index]) throw py::type_error(call + " got multiple values for argument '" + names[index] + "'");
    values[index] = value;
  }
  for (size_t index = 0; index < required; ++index)
    if (!values[index]) throw py::type_error(call + " missing required argument '" + names[index] + "'");
}

size_t Arguments::slot(const char* name) const {
  for (size_t index = 0; index < names.size(); ++index)
    if (std::strcmp(names[index], name) == 0) return index;
  // Reached by a name that the binding code itself got wrong, not by a caller's mistake, hence a
  // logic_error and not a TypeError.
  throw std::logic_error(call + " has no parameter " + name);
}

// True for an explicit None as well, which operator[] cannot tell from an argument left out.
bool Arguments::given(const char* name) const { return static_cast<bool>(values[slot(name)]); }

bool Arguments::takes(const char* name) const {
  for (const char* parameter : names)
    if (std::strcmp(parameter, name) == 0) return true;
  return false;
}

py::handle Arguments::operator[](const char* name) const {
  const py::handle value = values[slot(name)];
  // The handle stays valid after the temporary py::none is gone, because None is a singleton that
  // the interpreter keeps alive.
  return value ? value : py::none();
}

std::string Arguments::text(const char* name, const char* fallback) const {
  const py::handle value = values[slot(name)];
  // The fallback is for an argument left out; an explicit None goes on to the check below and is
  // refused as not being a str.
  if (!value) return fallback;
  if (!py::isinstance<py::str>(value))
    throw py::type_error(call + ": " + name + " must be a str, not " + std::string(py::str(py::repr(value))));
  return value.cast<std::string>();
}

bool Arguments::flag(const char* name, bool fallback) const {
  const py::handle value = values[slot(name)];
  if (!value) return fallback;
  // This may run the object's own __bool__ or __len__, which can raise; the result is then -1 and
  // the pending Python error is passed on. An explicit None counts as false even when the fallback
  // is true.
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

namespace {

bool isPath(const py::handle& value) {
  return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || py::hasattr(value, "__fspath__");
}

std::string typeName(const py::handle& value) { return py::str(py::type::of(value).attr("__name__")); }

}  // namespace

std::string parsePath(const char* call, const char* name, const py::handle& path) {
  if (!isPath(path))
    throw py::type_error(std::string(call) + "(): " + name + " is a path (str, bytes or os.PathLike), not " +
                         typeName(path));
  // os.fsencode applies the file system's encoding with its error handler, so a name that is not
  // valid text still becomes the bytes the system knows it by. The result may therefore not be
  // UTF-8.
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

std::vector<std::string> parseInputs(const char* call, const std::vector<py::handle>& items) {
  const py::object fsencode = py::module_::import("os").attr("fsencode");
  std::vector<std::string> paths;
  for (const py::handle& item : items) {
    // Must be tested before the iterable case: str and bytes are iterable themselves, and "a.png"
    // would otherwise be taken apart into characters.
    if (isPath(item)) {
      paths.push_back(fsencode(item).cast<std::string>());
      continue;
    }
    if (!py::isinstance<py::iterable>(item))
      throw py::type_error(std::string(call) + "(): an input is a path (str, bytes or os.PathLike) or a list of " +
                           "paths, not " + typeName(item));
    // Opens one level only, so a list within a list is refused. The paths keep their order:
    // "a.png" followed by ["b.png", "c.png"] gives a, b, c. A generator is used up by this loop
    // and cannot be read again.
    for (const py::handle& input : py::reinterpret_borrow<py::iterable>(item)) {
      if (!isPath(input))
        throw py::type_error(std::string(call) + "(): a list of inputs holds paths (str, bytes or os.PathLike), not " +
                             typeName(input));
      paths.push_back(fsencode(input).cast<std::string>());
    }
  }
  // Also reached by an empty list, which adds no path and passes the checks above.
  if (paths.empty()) throw py::type_error(std::string(call) + "(): give at least one input (a file or a directory)");
  return paths;
}

namespace {

std::string written(const py::handle& value) { return py::str(py::repr(value)); }

// bool is a subclass of int in Python, so without the second test threads=True would pass as 1.
bool isInteger(const py::handle& value) { return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value); }

// An int's value, the nearest int64 for one beyond that range (which every option refuses).
int64_t integer(const py::handle& value) {
  int overflow = 0;
  // Overflow is reported through the second argument without setting a Python error, and its sign
  // says which end was passed: 2**70 gives the largest int64, -2**70 the lowest. The value must
  // already be known to be an int.
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) return overflow < 0 ? std::numeric_limits<int64_t>::lowest() : std::numeric_limits<int64_t>::max();
  return number;
}

reader::Given<int64_t> wholeNumber(const char* name, const py::handle& value, const char* kinds) {
  if (!isInteger(value)) throw py::type_error(std::string(name) + " must be " + kinds + ", not " + written(value));
  // The repr travels with the number, so the caller's own value is still at hand when integer()
  // has brought it down to the int64 range.
  return {integer(value), written(value)};
}

// origin=(x, y); raw=(width, height) or "WIDTHxHEIGHT".
reader::Given<reader::NumberPair> numberPair(const char* name, const py::handle& value) {
  const bool raw = std::strcmp(name, "raw") == 0;
  py::object pair = py::reinterpret_borrow<py::object>(value);
  if (raw && py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    const size_t x = text.find('x');
    auto number = [](const std::string& part) {
      // At most nine digits keeps std::stoi below in range, as 999999999 fits a 32-bit int. Signs
      // and spaces are refused with everything else that is not a digit.
      return !part.empty() && part.size() <= 9 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    // The text is split at the first x: "1920x1080" gives 1920 and 1080, while "1920x1080x3"
    // leaves "1080x3" as the second part and is refused. A str of the wrong form is a ValueError,
    // a value of the wrong type a TypeError further down.
    if (x == std::string::npos || !number(text.substr(0, x)) || !number(text.substr(x + 1)))
      throw py::value_error("raw must be (width, height) or \"WIDTHxHEIGHT\", not \"" + text + "\"");
    pair = py::make_tuple(std::stoi(text.substr(0, x)), std::stoi(text.substr(x + 1)));
  }
  const std::string kinds = raw ? "None, (width, height) or \"WIDTHxHEIGHT\"" : "None or a pair of integers (x, y)";
  // A str is a sequence too, so origin="ab" would pass as a pair without the second test. The
  // length is asked last because it needs a sequence.
  if (!py::isinstance<py::sequence>(pair) || py::isinstance<py::str>(pair) || py::len(pair) != 2)
    throw py::type_error(std::string(name) + " must be " + kinds + ", not " + written(value));
  const auto items = py::reinterpret_borrow<py::sequence>(pair);
  const py::object first = items[0], second = items[1];
  if (!isInteger(first) || !isInteger(second))
    throw py::type_error(std::string(name) + " must be a pair of integers " + (raw ? "(width, height)" : "(x, y)") +
                         ", not " + written(value));
  return {{integer(first), integer(second)}, written(value)};
}

reader::Given<double> realNumber(const char* name, const py::handle& value) {
  if ((!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) || py::isinstance<py::bool_>(value))
    throw py::type_error(std::string(name) + " must be None or a number, not " + written(value));
  double number = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a valid result and the error value, so only a pending error tells them apart.
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an int beyond any double
    // An int too large for a double is far outside int64, so integer() clamps it and keeps its
    // sign: 10**400 becomes positive infinity, -10**400 negative.
    number = integer(value) < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  return {number, written(value)};
}

// The model's check, its refusal a ValueError.
reader::Options checked(const reader::GivenOptions& given) {
  reader::Options options;
  // An empty string means that the model accepted the options and filled them in.
  if (const std::string problem = reader::checkOptions(given, reader::Dialect::Python, options); !problem.empty())
    throw py::value_error(problem);
  return options;
}

}  // namespace

reader::GivenOptions givenOptions(const char* call, const std::vector<py::handle>* inputs, const Arguments& arguments) {
  reader::GivenOptions given;
  if (inputs) given.inputs = parseInputs(call, *inputs);
  else given.framesFromMemory = true;
  using reader::Option;
  // Walks the model's list of options instead of the call's parameters, so one function serves
  // calls with different parameters: an option without a Python keyword, or one the call does not
  // take, is skipped.
  for (const reader::OptionName& option : reader::optionNames()) {
    const char* name = option.keyword;
    if (!name || option.option == Option::Inputs || !arguments.takes(name)) continue;
    // A name's default is a str, so None is a wrong kind for it; for the rest None is the default.
    const auto text = [&] { return arguments.given(name) ? std::optional(arguments.text(name, "")) : std::nullopt; };
    const py::handle value = arguments[name];
    // Two switches, because the options that are names must be handled before None is skipped:
    // text() then refuses an explicit None. Each case here continues with the next option, so the
    // second switch sees only the others.
    switch (option.option) {
      case Option::Format: given.format = text(); continue;
      case Option::PixelFormat:
        // The signature shows the default, so a caller that passes it on without raw= has said nothing.
        given.pixelFormat = text();
        // For example, pixel_format="rgb24" without raw is dropped, while another format without
        // raw is kept for the model to judge. takes("raw") must be asked first, as the lookup of a
        // parameter the call lacks throws.
        if (given.pixelFormat == reader::nameOf(reader::rawPixelFormatNames(), reader::PixelFormat::Rgb24) &&
            !(arguments.takes("raw") && !arguments["raw"].is_none()))
          given.pixelFormat.reset();
        continue;
      case Option::ImageFormat: given.imageFormat = text(); continue;
      case Option::Band: given.band = text(); continue;
      default: break;
    }
    if (value.is_none()) continue;
    switch (option.option) {
      case Option::Raw: given.raw = numberPair(name, value); break;
      case Option::Origin: given.origin = numberPair(name, value); break;
      case Option::Threads: given.threads = wholeNumber(name, value, "None or an integer"); break;
      case Option::Stream: given.stream = wholeNumber(name, value, "None or an integer"); break;
      case Option::Quality: given.quality = wholeNumber(name, value, "None or an integer"); break;
      case Option::MinMargin: given.minimumMargin = realNumber(name, value); break;
      case Option::Search: given.search = arguments.flag(name, false); break;
      case Option::Overwrite: given.overwrite = arguments.flag(name, false); break;
      case Option::KeepSuspect: given.keepSuspect = arguments.flag(name, false); break;
      case Option::ExactOnly: given.exactOnly = arguments.flag(name, false); break;
      case Option::Dataset: given.dataset = parsePath(call, name, value); break;
      // An option added to the model with a Python keyword needs a case above; until then, giving
      // it a value in a call that takes it ends here.
      default: throw std::logic_error(std::string("no conversion for ") + name);
    }
  }
  return given;
}

reader::Options parseOptions(const char* call, const std::vector<py::handle>& inputs, const Arguments& arguments) {
  return checked(givenOptions(call, &inputs, arguments));
}

reader::PipelineOptions parsePipeline(const char* call, const std::vector<py::handle>& inputs,
                                      const Arguments& arguments) {
  return reader::PipelineOptions(parseOptions(call, inputs, arguments).read);
}

reader::Origin parseOrigin(const py::handle& origin) {
  reader::GivenOptions given;
  // There are no inputs to give here, so the options are marked as givenOptions marks them for
  // null inputs; the same holds in parseModel.
  given.framesFromMemory = true;
  if (!origin.is_none()) given.origin = numberPair("origin", origin);
  return checked(given).read.settings.origin;
}

reader::ModelSettings parseModel(bool exactOnly, const py::handle& minimumMargin) {
  reader::GivenOptions given;
  given.framesFromMemory = true;
  given.exactOnly = exactOnly;
  if (!minimumMargin.is_none()) given.minimumMargin = realNumber("min_margin", minimumMargin);
  return checked(given).read.model;
}

OnError parseOnError(const std::string& onError) {
  if (onError == "raise") return OnError::Raise;
  if (onError == "record") return OnError::Record;
  throw py::value_error("on_error must be \"raise\" or \"record\", not \"" + onError + "\"");
}

std::string noChannelWarning(const reader::PipelineOptions& options, const reader::Summary& summary) {
  const std::vector<std::string> causes =
      reader::noChannelCauses(options, summary, reader::optionWords(reader::Dialect::Python, "docs/channel.md"));
  // The empty string is what exportDataset tests for to issue no warning.
  if (causes.empty()) return "";
  std::string text = "no frame carried the channel; the likeliest causes: ";
  for (size_t i = 0; i < causes.size(); ++i) text += (i == 0 ? "" : "; ") + causes[i];
  return text;
}

}  // namespace binding
