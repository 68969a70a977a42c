// A FieldSink that builds dicts: the objects of a list are dicts in a Python list.
#include "python/records.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "reader/output.h"

namespace binding {

namespace {

// A field name as an interned Python string, and the last text value it had with its Python string:
// the source, the status and the reason repeat from record to record.
struct Field {
  const char* name = nullptr;
  PyObject* key = nullptr;
  std::string lastText;
  PyObject* lastValue = nullptr;
};

// The fields, made once. The names are the schema's literals, so their addresses identify them, and
// records hand them over in the same order every time: the next name is looked for after the last one
// found. Used with the GIL held; never destroyed, as the interpreter may be gone by the time statics are.
Field& field(const char* name) {
  static auto* fields = new std::vector<Field>();
  static size_t next = 0;
  if (next < fields->size() && (*fields)[next].name == name) return (*fields)[next++];
  for (size_t i = 0; i < fields->size(); ++i) {
    if ((*fields)[i].name == name) {
      next = i + 1;
      return (*fields)[i];
    }
  }
  PyObject* interned = PyUnicode_InternFromString(name);
  if (!interned) throw py::error_already_set();
  fields->push_back(Field{name, interned, {}, nullptr});
  next = fields->size();
  return fields->back();
}

// Text as the JSON carries it: almost always valid UTF-8 already, decoded as it is.
py::object pythonText(const std::string& value) {
  PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<py::ssize_t>(value.size()), nullptr);
  if (decoded) return py::reinterpret_steal<py::object>(decoded);
  PyErr_Clear();
  return py::str(reader::validUtf8(value));
}

class DictSink : public reader::FieldSink {
 public:
  void text(const char* name, const std::string& value) override {
    Field& entry = field(name);
    if (!entry.lastValue || entry.lastText != value) {
      py::object decoded = pythonText(value);
      Py_XDECREF(entry.lastValue);
      entry.lastValue = decoded.release().ptr();
      entry.lastText = value;
    }
    put(entry.key, entry.lastValue);
  }
  void number(const char* name, int64_t value) override {
    set(name, py::reinterpret_steal<py::object>(PyLong_FromLongLong(value)));
  }
  void real(const char* name, double value) override { set(name, py::float_(value)); }
  void boolean(const char* name, bool value) override { set(name, py::bool_(value)); }
  // the value that the JSON's text reads back as, so that the dict equals the parsed line
  void decimal(const char* name, double value) override {
    set(name, py::float_(std::strtod(reader::decimalText(value).c_str(), nullptr)));
  }
  void beginList(const char* name) override {
    list = py::list();
    set(name, list);
  }
  void beginObject() override {
    object = py::dict();
    if (PyList_Append(list.ptr(), object.ptr()) != 0) throw py::error_already_set();
  }
  void endObject() override { object = py::object(); }
  void endList() override { list = py::object(); }

  py::dict done() { return record; }

 private:
  void set(const char* name, const py::object& value) {
    if (!value) throw py::error_already_set();
    put(field(name).key, value.ptr());
  }
  void put(PyObject* key, PyObject* value) {
    if (PyDict_SetItem(object ? object.ptr() : record.ptr(), key, value) != 0) throw py::error_already_set();
  }

  // Room for every field of a frame record from the start: a dict grown field by field resizes twice.
  py::dict record = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(24));
  py::object list;    // the list being filled, if any
  py::object object;  // the object of that list being filled, if any
};

}  // namespace

py::dict frameRecordDict(const reader::Record& record) {
  DictSink sink;
  reader::frameRecordFields(record, sink);
  return sink.done();
}

py::dict censusDict(const reader::Census& census) {
  DictSink sink;
  reader::censusFields(census, sink);
  return sink.done();
}

}  // namespace binding
