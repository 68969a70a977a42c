// A FieldSink that builds dicts: nested objects of a list are dicts in a Python list.
#include "python/records.h"

#include <vector>

#include "reader/output.h"

namespace binding {

namespace {

class DictSink : public reader::FieldSink {
 public:
  void text(const char* name, const std::string& value) override { top()[name] = py::str(reader::validUtf8(value)); }
  void number(const char* name, int64_t value) override { top()[name] = py::int_(value); }
  void boolean(const char* name, bool value) override { top()[name] = py::bool_(value); }
  void beginList(const char* name) override {
    list = py::list();
    top()[name] = list;
  }
  void beginObject() override {
    objects.emplace_back();
    list.append(objects.back());
  }
  void endObject() override { objects.pop_back(); }
  void endList() override { list = py::list(); }

  py::dict done() { return objects.front(); }

 private:
  py::dict& top() { return objects.back(); }

  std::vector<py::dict> objects{py::dict()};  // the record, then the object of the list being filled
  py::list list;                              // the list being filled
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
