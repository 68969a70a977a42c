// The arguments of the module's calls bound as Python binds them, and turned into the reader's options
// model, which checks them as it checks truckcast-read's.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "python/stream.h"
#include "reader/reader.h"

namespace binding {

namespace py = pybind11;

// A call's arguments bound to its parameters as Python binds them. pybind11 answers a misspelled keyword
// with the binding's whole signature ("raw: handle = None, ..."); this raises the TypeError that Python's
// own functions raise, naming the keyword, and the parameter it was likely meant for.
class Arguments {
 public:
  // `names`: the parameters in order; the first `required` must be given, by position or keyword, and
  // are the only ones that may be given by position.
  Arguments(const char* call, std::vector<const char*> names, size_t required, const py::tuple& positional,
            const py::dict& keywords);

  // Whether the call has the parameter `name`, and whether it was given.
  bool takes(const char* name) const;
  bool given(const char* name) const;
  // The argument given for `name`; None when it was not given.
  py::handle operator[](const char* name) const;
  // A str argument's text, `fallback` when not given; a TypeError naming the argument otherwise.
  std::string text(const char* name, const char* fallback) const;
  // The truth of an argument, as `if value:` takes it; `fallback` when not given.
  bool flag(const char* name, bool fallback) const;

 private:
  size_t slot(const char* name) const;

  std::string call;  // "read()"
  std::vector<const char*> names;
  std::vector<py::handle> values;
};

// "read_frame() got an unexpected keyword argument 'orign'; did you mean 'origin'?"
std::string unexpectedKeyword(const std::string& call, const py::handle& keyword,
                              const std::vector<const char*>& names);

// Paths of files and directories: each item a path (str, bytes or os.PathLike) or a list (any iterable) of
// paths, so that read("a.png", "b.png"), read(["a.png", "b.png"]) and export_dataset's one argument agree;
// at least one path. `call` names the call.
std::vector<std::string> parseInputs(const char* call, const std::vector<py::handle>& items);
// One path, the argument `name` of `call`.
std::string parsePath(const char* call, const char* name, const py::handle& path);
// The options a call was given, for the options model to check (reader/options.h): each keyword the call
// takes turned into the model's type, a TypeError for a value of the wrong kind. `inputs`: the inputs'
// items; null for a call that reads frames from memory.
reader::GivenOptions givenOptions(const char* call, const std::vector<py::handle>* inputs, const Arguments& arguments);
// The options of read(), censuses() and export_dataset(), checked, with a ValueError in the model's words
// for a value the model refuses: the inputs' items and every keyword the call takes but on_error.
reader::Options parseOptions(const char* call, const std::vector<py::handle>& inputs, const Arguments& arguments);
reader::PipelineOptions parsePipeline(const char* call, const std::vector<py::handle>& inputs,
                                      const Arguments& arguments);
// origin=, and exact_only= with min_margin= (None: not given), of Recording and read_frame, checked so.
reader::Origin parseOrigin(const py::handle& origin);
reader::ModelSettings parseModel(bool exactOnly, const py::handle& minimumMargin);
// "raise" or "record".
OnError parseOnError(const std::string& onError);
// The warning of a run in which no frame carried the channel, with the likeliest causes in Python's
// words (search=True, origin=(x, y)); empty when a frame did, or none was read.
std::string noChannelWarning(const reader::PipelineOptions& options, const reader::Summary& summary);

}  // namespace binding
