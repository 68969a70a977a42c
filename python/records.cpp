// A FieldSink that builds dicts: the objects of a list are dicts in a Python list.
#include "python/records.h"

#include <cstdlib>
#include <stdexcept>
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

// The fields of one dict, gathered first and put into a dict made for their number at the end: a dict
// grown field by field resizes twice on the way to a record's dozen fields.
class PendingDict {
 public:
  PendingDict() = default;
  PendingDict(const PendingDict&) = delete;
  PendingDict& operator=(const PendingDict&) = delete;
  ~PendingDict() { release(); }

  // `value` is a new reference, or null for a failed conversion (the Python error is raised).
  void add(PyObject* key, PyObject* value) {
    if (!value) throw py::error_already_set();
    if (count == capacity) {
      Py_DECREF(value);
      throw std::logic_error("a record of more than " + std::to_string(capacity) + " fields");
    }
    keys[count] = key;
    values[count++] = value;
  }

  py::dict take() {
    auto dict = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
    if (!dict) throw py::error_already_set();
    for (size_t i = 0; i < count; ++i)
      if (PyDict_SetItem(dict.ptr(), keys[i], values[i]) != 0) throw py::error_already_set();
    release();
    return dict;
  }

 private:
  void release() {
    for (size_t i = 0; i < count; ++i) Py_DECREF(values[i]);
    count = 0;
  }

  static constexpr size_t capacity = 24;  // a frame record has at most 18 fields
  PyObject* keys[capacity];               // borrowed: the interned names live as long as the module
  PyObject* values[capacity];
  size_t count = 0;
};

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
    Py_INCREF(entry.lastValue);
    current().add(entry.key, entry.lastValue);
  }
  void number(const char* name, int64_t value) override { current().add(field(name).key, PyLong_FromLongLong(value)); }
  void real(const char* name, double value) override { current().add(field(name).key, PyFloat_FromDouble(value)); }
  void boolean(const char* name, bool value) override { current().add(field(name).key, PyBool_FromLong(value)); }
  // the value that the JSON's text reads back as, so that the dict equals the parsed line
  void decimal(const char* name, double value) override {
    current().add(field(name).key, PyFloat_FromDouble(std::strtod(reader::decimalText(value).c_str(), nullptr)));
  }
  void beginList(const char* name) override {
    list = py::list();
    Py_INCREF(list.ptr());
    record.add(field(name).key, list.ptr());
  }
  void beginObject() override { inObject = true; }
  void endObject() override {
    inObject = false;
    if (PyList_Append(list.ptr(), object.take().ptr()) != 0) throw py::error_already_set();
  }
  void endList() override { list = py::object(); }

  py::dict done() { return record.take(); }

 private:
  PendingDict& current() { return inObject ? object : record; }

  PendingDict record;
  py::object list;     // the list being filled, if any
  PendingDict object;  // the object of that list being filled
  bool inObject = false;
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
