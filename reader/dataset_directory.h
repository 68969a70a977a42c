// What a dataset export finds and leaves in its directory: the names of its files and the mark on its
// summary.json, the directory made ready (an earlier export replaced only where it wrote), and what an
// export that does not finish removes. Shared by the export's two files; the public calls are in dataset.h.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace reader::datasetFiles {

inline const char* const labelsJsonl = "labels.jsonl";
inline const char* const labelsCsv = "labels.csv";
inline const char* const summaryFile = "summary.json";
inline const char* const imagesDirectory = "images";
// summary.json's mark of an export, which tells it from a file of the same name that is not ours.
inline const char* const writtenBy = "truckcast-read --dataset";

// The texts as a JSON list, each made valid UTF-8.
nlohmann::ordered_json textList(const std::vector<std::string>& texts);

// Removes what an export that did not finish wrote: `images` (as imageName() gives them), the summary.json
// that said it was in progress, and images/ once empty. Quietly: it runs as a failure is reported.
void removeUnfinishedExport(const std::filesystem::path& directory, const std::vector<std::string>& images);

// An image written whole through files::replaceFile, unless removeExportOnSignal() has begun.
void writeExportImage(const std::string& path, std::span<const uint8_t> bytes);
// What removeExportOnSignal() removes: the export in `directory` whose labels go to `labelsTemporary`.
void armSignalRemoval(const std::string& directory, const std::string& labelsTemporary);
void disarmSignalRemoval();

}  // namespace reader::datasetFiles
