// The page of a fleet's dataset (DIR/index.html), written with its index: what each recording gave and
// why censuses were skipped, how the labels' values spread, and a contact sheet of a sample of images with
// their trucks. Plain HTML and SVG, no script, nothing fetched but the dataset's own images.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reader {

// What the page needs of the labels, gathered one label at a time in index order: the trucks' values
// counted (they are whole numbers), and a sample that stays evenly spaced (every stride-th label, the
// stride doubled whenever the sample would pass twice its size), so that a fleet of any size fits.
class FleetPageLabels {
 public:
  void add(const nlohmann::ordered_json& label);

  enum Field { Distance, Bearing, Heading, Speed, Fields };
  std::map<int64_t, int64_t> counts[Fields];  // by value, of every truck
  int64_t trucks = 0;
  int64_t labels = 0;
  std::vector<nlohmann::ordered_json> sample;

 private:
  int64_t stride = 1;
};

// The page for summary.json's document and its labels.
std::string fleetPage(const nlohmann::ordered_json& summary, const FleetPageLabels& labels);

}  // namespace reader
