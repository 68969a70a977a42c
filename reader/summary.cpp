// Counting is per record; the text is made once at the end, statuses in schema order, each with the
// reasons that occurred under it.
#include "reader/summary.h"

namespace reader {

void Summary::add(const Record& record) {
  ++framesRead;
  const bool hasReason = record.result.status == Status::NoSignal || record.result.status == Status::Unreadable;
  ++counts[{record.result.status, hasReason ? record.result.reason : Reason::None}];
}

void Summary::addFailed() { ++failures; }

void Summary::addLine(std::string line) { extra.push_back(std::move(line)); }

int64_t Summary::count(Status status) const {
  int64_t total = 0;
  for (const auto& [key, n] : counts)
    if (key.first == status) total += n;
  return total;
}

int64_t Summary::count(Status status, Reason reason) const {
  auto found = counts.find({status, reason});
  return found == counts.end() ? 0 : found->second;
}

std::vector<std::string> Summary::lines() const {
  std::vector<std::string> result;
  if (framesRead == 0) {
    result.push_back("no frames read");
  } else {
    std::string text = std::to_string(framesRead) + (framesRead == 1 ? " frame: " : " frames: ");
    const char* separator = "";
    for (Status status : {Status::Marker, Status::Detection, Status::NoSignal, Status::Unreadable}) {
      if (count(status) == 0) continue;
      text += separator + std::to_string(count(status)) + " " + statusName(status);
      separator = ", ";
      std::string reasons;
      for (const auto& [key, n] : counts) {
        if (key.first != status || key.second == Reason::None) continue;
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(n) + " " + reasonName(key.second);
      }
      if (!reasons.empty()) text += " (" + reasons + ")";
    }
    result.push_back(text);
  }
  if (failures > 0)
    result.push_back(std::to_string(failures) + (failures == 1 ? " input" : " inputs") + " could not be read");
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

}  // namespace reader
