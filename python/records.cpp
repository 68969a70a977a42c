// A FieldSink that builds dicts: the objects of a list are dicts in a Python list. A walk hands over the
// same fields in the same order for every record, so each key is found by its place, not by its name.
#include "python/records.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/module.h"
#include "reader/reader.h"

namespace binding {

namespace {

struct Keys;

struct Key {
  const char* name;               // the walk's own, so that a field is known by its address first
  py::object key;                 // the name, interned
  std::unique_ptr<Keys> objects;  // a list's: the keys of its objects
  // The last text value it had, and its Python string: the source, the status and the reason repeat from
  // record to record. Used with the GIL held, as the whole module state is.
  std::string lastText;
  py::object lastValue;
};

// The keys of one kind of object (a frame record, a census, a detection), in walk order.
struct Keys {
  std::vector<Key> keys;
};

struct RecordKeys {
  Keys frame, census;
};

// Collects the keys from a walk of a default record (whose lists hold only their blank objects).
class KeySink : public reader::FieldSink {
 public:
  explicit KeySink(Keys& keys) : current(&keys) {}

 protected:
  void field(const char* name, const reader::FieldValue&) override { add(name); }
  void beginList(const char* name, reader::Presence, const reader::ListShape&) override {
    Key& list = add(name);
    list.objects = std::make_unique<Keys>();
    parent = current;
    current = list.objects.get();
  }
  void beginObject(bool blank) override {
    if (!blank) throw std::logic_error("the keys of a record come from a default record, whose lists are empty");
  }
  void endObject(bool) override {}
  void endList() override { current = parent; }

 private:
  Key& add(const char* name) {
    PyObject* interned = PyUnicode_InternFromString(name);
    if (!interned) throw py::error_already_set();
    current->keys.push_back(Key{name, py::reinterpret_steal<py::object>(interned), nullptr, {}, {}});
    return current->keys.back();
  }
  Keys* current;
  Keys* parent = nullptr;
};

// Text as the JSON carries it: almost always valid UTF-8 already, decoded as it is.
py::object pythonText(std::string_view value) {
  PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<py::ssize_t>(value.size()), nullptr);
  if (decoded) return py::reinterpret_steal<py::object>(decoded);
  PyErr_Clear();
  return py::str(reader::validUtf8(std::string(value)));
}

py::object pythonValue(Key& key, const reader::FieldValue& value) {
  using reader::FieldValue;
  PyObject* made = nullptr;
  switch (value.type) {
    case FieldValue::Text:
      if (!key.lastValue || key.lastText != value.text) {
        key.lastValue = pythonText(value.text);
        key.lastText = value.text;
      }
      return key.lastValue;
    case FieldValue::Integer: made = PyLong_FromLongLong(value.integer); break;
    case FieldValue::Real: made = PyFloat_FromDouble(value.real); break;
    case FieldValue::Boolean: made = PyBool_FromLong(static_cast<long>(value.integer)); break;
    // the value that the JSON's text reads back as, so that the dict equals the parsed line
    case FieldValue::Decimal: made = PyFloat_FromDouble(reader::decimalValue(value.real)); break;
  }
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

void setItem(const py::object& dict, const Key& key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key.key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

class DictSink : public reader::FieldSink {
 public:
  explicit DictSink(Keys& keys) : recordKeys(keys) {
    if (!record) throw py::error_already_set();
  }

  py::dict record = py::reinterpret_steal<py::dict>(PyDict_New());

 protected:
  void field(const char* name, const reader::FieldValue& value) override {
    Key& key = next(name);
    if (value.presence == reader::Presence::Present) setItem(object ? object : record, key, pythonValue(key, value));
  }
  void beginList(const char* name, reader::Presence presence, const reader::ListShape&) override {
    Key& key = next(name);
    objectKeys = key.objects.get();
    if (presence != reader::Presence::Present) return;
    list = py::reinterpret_steal<py::list>(PyList_New(0));
    if (!list) throw py::error_already_set();
    setItem(record, key, list);
  }
  void beginObject(bool blank) override {
    inObject = true;
    objectAt = 0;
    if (blank) return;
    object = py::reinterpret_steal<py::dict>(PyDict_New());
    if (!object) throw py::error_already_set();
  }
  void endObject(bool blank) override {
    inObject = false;
    if (!blank && PyList_Append(list.ptr(), object.ptr()) != 0) throw py::error_already_set();
    object = py::object();
  }
  void endList() override { list = py::object(); }

 private:
  // The key of the field at this place; a walk that changed its order since the keys were made is a fault.
  Key& next(const char* name) {
    Keys& keys = inObject ? *objectKeys : recordKeys;
    size_t& at = inObject ? objectAt : recordAt;
    if (at >= keys.keys.size() || (keys.keys[at].name != name && std::strcmp(keys.keys[at].name, name) != 0))
      throw std::logic_error(std::string("record field ") + name + " is not where the dict keys have it");
    return keys.keys[at++];
  }

  Keys& recordKeys;
  size_t recordAt = 0;
  Keys* objectKeys = nullptr;  // those of the list being walked
  size_t objectAt = 0;
  bool inObject = false;
  py::object list;    // the list being filled, if present
  py::object object;  // the object of that list being filled
};

RecordKeys& recordKeys() {
  return *static_cast<RecordKeys*>(PyCapsule_GetPointer(binding::recordKeysCapsule().ptr(), nullptr));
}

}  // namespace

py::object makeRecordKeys() {
  auto keys = std::make_unique<RecordKeys>();
  KeySink frame(keys->frame), census(keys->census);
  reader::frameRecordFields(reader::Record{}, frame);
  reader::censusFields(reader::Census{}, census);
  // freed as the module's state is cleared, with the GIL held
  return py::capsule(keys.release(), [](void* pointer) { delete static_cast<RecordKeys*>(pointer); });
}

py::dict frameRecordDict(const reader::Record& record) {
  DictSink sink(recordKeys().frame);
  reader::frameRecordFields(record, sink);
  return sink.record;
}

py::dict censusDict(const reader::Census& census) {
  DictSink sink(recordKeys().census);
  reader::censusFields(census, sink);
  return sink.record;
}

}  // namespace binding
