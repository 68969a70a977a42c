// The histograms are binned here over every truck of every label, so the page is as large for a million
// labels as for a hundred; the contact sheet takes labels evenly spaced through the index, so that every
// stretch of the fleet shows.
#include "reader/fleet_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace reader {

using Json = nlohmann::ordered_json;

namespace {

// The most images the page shows. FleetPageLabels::add lets its sample grow to just under twice
// this many before thinning it.
constexpr size_t sheetImages = 24;
// For the angles, 360 degrees over 24 bins makes each bar 15 degrees wide.
constexpr int bins = 24;

// Makes text fit for element content and for attributes in double quotes. A single quote passes
// unchanged, so attributes filled with this must keep their double quotes.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A path of the dataset as a URL relative to the page: each byte that is not plain, percent-encoded.
std::string href(const std::string& path) {
  std::string out;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values, which a
  // plain char can give for UTF-8. The slash stays as it is, so the path keeps its folders.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the closing zero: a space becomes "%20".
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out;
}

std::string number(int64_t value) { return std::to_string(value); }

const char* const style =
    "<style>\n"
    "body { font-family: 'DejaVu Sans', 'Liberation Sans', sans-serif; margin: 16px; color: #212121; "
    "max-width: 1200px; font-size: 15px; }\n"
    "h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; }\n"
    "p { line-height: 1.45; }\n"
    ".table { overflow-x: auto; }\n"
    "table { border-collapse: collapse; font-size: 13px; }\n"
    "th { background: #eceff1; text-align: left; }\n"
    "td, th { border: 1px solid #cfd8dc; padding: 2px 5px; vertical-align: top; }\n"
    "td.n { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }\n"
    "td.message { overflow-wrap: anywhere; }\n"
    ".bad { color: #c62828; font-weight: bold; }\n"
    ".histograms { display: grid; grid-template-columns: repeat(auto-fill, minmax(340px, 1fr)); gap: 12px; }\n"
    ".histograms figure { margin: 0; }\n"
    ".histograms svg { display: block; width: 100%; height: auto; }\n"
    ".sheet { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 12px; }\n"
    ".sheet figure { margin: 0; border: 1px solid #cfd8dc; padding: 4px; min-width: 0; }\n"
    ".sheet img { display: block; width: 100%; height: auto; }\n"
    ".sheet figcaption { font-size: 13px; overflow-wrap: anywhere; }\n"
    ".sheet ul { margin: 2px 0; padding-left: 18px; }\n"
    "</style>\n";

// One histogram of a truck field over [low, high), as an SVG of fixed coordinates that the page scales.
std::string histogram(const char* title, const char* unit, const std::map<int64_t, int64_t>& values, int64_t trucks,
                      double low, double high) {
  std::vector<int64_t> counts(bins, 0);
  for (const auto& [value, count] : values) {
    // Scales the value to a bin: a distance of 130 on an axis from 0 to 200 gives 130 / 200 * 24 =
    // 15.6, so bin 15.
    const int bin = static_cast<int>(std::floor((static_cast<double>(value) - low) / (high - low) * bins));
    // Values outside the range are counted in the first or last bin and not dropped. A bearing of
    // exactly 360 computes bin 24 and lands in 23.
    counts[std::clamp(bin, 0, bins - 1)] += count;
  }
  // At least 1, so that a histogram without any trucks draws flat bars instead of dividing by
  // zero.
  const int64_t most = std::max<int64_t>(1, *std::max_element(counts.begin(), counts.end()));
  // The plot ends at x = 308 and y = 146, within the 320 by 186 view box. The rest is room for the
  // title above, the count at the left and the axis labels at y = 164.
  constexpr double left = 44, top = 26, width = 264, height = 120, bottom = top + height;
  // The title and unit go in unescaped, as the unit may be an entity such as "&deg;". Callers must
  // pass fixed markup here, not text from the data.
  std::string svg = "<figure class=\"histogram\"><svg viewBox=\"0 0 320 186\" role=\"img\" aria-label=\"" +
                    std::string(title) + "\">\n<text x=\"4\" y=\"16\" font-size=\"15\">" + title + ", " + unit + " (" +
                    number(trucks) + " trucks)</text>\n";
  for (int bin = 0; bin < bins; ++bin) {
    // The fullest bin takes the whole height. With 20 as the most, a bin of 5 is 30 units high and
    // starts at y = 116, since SVG counts y downwards.
    const double barHeight = height * static_cast<double>(counts[bin]) / static_cast<double>(most);
    char bar[200];
    // Each bin has 264 / 24 = 11 units, of which the bar fills 10 and leaves a gap of 1. Bin 3
    // starts at 44 + 33 = 77.
    std::snprintf(bar, sizeof bar,
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#1f77b4\"><title>%lld</title>"
                  "</rect>\n",
                  left + bin * width / bins, bottom - barHeight, width / bins - 1, barHeight,
                  static_cast<long long>(counts[bin]));
    svg += bar;
  }
  char axes[600];
  // The arguments follow the elements in order: the base line, the highest count, the 0, then the
  // low end, the middle and the high end of the axis.
  std::snprintf(axes, sizeof axes,
                "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#616161\"/>\n"
                "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"end\">%lld</text>\n"
                "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"end\">0</text>\n"
                "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"start\">%g</text>\n"
                "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"middle\">%g</text>\n"
                "<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" text-anchor=\"end\">%g</text>\n",
                left, bottom, left + width, bottom, left - 4, top + 10, static_cast<long long>(most), left - 4, bottom,
                left, bottom + 18, low, left + width / 2, bottom + 18, (low + high) / 2, left + width, bottom + 18,
                high);
  return svg + axes + "</svg></figure>\n";
}

// The upper end of a histogram of values from 0: a round number above the largest.
double roundedTop(const std::map<int64_t, int64_t>& values) {
  // The map is sorted, so its last key is the largest value; an empty map counts as 1 and gives
  // 10.
  const double most = values.empty() ? 1 : static_cast<double>(values.rbegin()->first);
  // The step must lie strictly above the largest value: 137 gives 200, and 50 gives 100. From 5000
  // on, the line below rounds up to thousands and adds one more, so 7200 gives 9000.
  for (double step : {10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0})
    if (most < step) return step;
  return std::ceil(most / 1000) * 1000 + 1000;
}

// Returns finished HTML that must not be escaped again. Only numbers and fixed text go into it;
// the value of "method" is not shown, only that the key is there.
std::string truckLine(const Json& truck) {
  return "id " + number(truck.value("id", int64_t{0})) + ": " + number(truck.value("distance", int64_t{0})) +
         " m, bearing " + number(truck.value("angleToPlayer", int64_t{0})) + "&deg;, heading " +
         number(truck.value("heading", int64_t{0})) + "&deg;, " + number(truck.value("speed", int64_t{0})) + " m/s" +
         (truck.contains("method") ? " (model read)" : "");
}

}  // namespace

void FleetPageLabels::add(const Json& label) {
  // Counts each truck in four maps from value to number of trucks, so memory grows with the
  // distinct values and not with the labels. A missing field counts as 0, and a label without
  // trucks still takes part in the sampling below.
  for (const Json& truck : label.value("trucks", Json::array())) {
    ++counts[Distance][truck.value("distance", int64_t{0})];
    ++counts[Bearing][truck.value("angleToPlayer", int64_t{0})];
    ++counts[Heading][truck.value("heading", int64_t{0})];
    ++counts[Speed][truck.value("speed", int64_t{0})];
    ++trucks;
  }
  // Keeps each label whose index is a multiple of the stride, without knowing how many labels will
  // come. The index advances for labels passed over too.
  if (labels++ % stride != 0) return;
  sample.push_back(label);
  if (sample.size() < 2 * sheetImages) return;
  // At 48 samples every second one is dropped and the stride doubles, so the remaining 24 are
  // again evenly spaced. With a stride of 1, labels 0 to 47 thin to 0, 2, ... 46, and the next one
  // taken is 48. The first label is always kept.
  std::vector<Json> every;
  for (size_t i = 0; i < sample.size(); i += 2) every.push_back(std::move(sample[i]));
  sample = std::move(every);
  stride *= 2;
}

namespace {

// The page's head and its opening lines: what the dataset holds, where its files are, whether any
// recording failed.
std::string pageTop(const Json& summary) {
  // Indexing a const value by a missing key is undefined in this library, so the summary must have
  // "recordings" and "failures", as writeFleetIndex sets them even when empty.
  const Json& recordings = summary["recordings"];
  const Json& failures = summary["failures"];
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"truckcast-read --index\">\n<title>Dataset: " +
      number(summary.value("exported", int64_t{0})) + " images</title>\n" + style + "</head>\n<body>\n";
  page += "<h1>Dataset of " + number(static_cast<int64_t>(recordings.size())) + " recording" +
          (recordings.size() == 1 ? "" : "s") + ": " + number(summary.value("exported", int64_t{0})) + " images of " +
          number(summary.value("censuses", int64_t{0})) + " censuses</h1>\n";
  page +=
      "<p>Every label is in <a href=\"labels.jsonl\">labels.jsonl</a>, the counts in "
      "<a href=\"summary.json\">summary.json</a>.";
  if (!failures.empty())
    page += " <span class=\"bad\">" + number(static_cast<int64_t>(failures.size())) + " recording" +
            (failures.size() == 1 ? "" : "s") + " failed</span>: see below.";
  return page + "</p>\n";
}

// A row per recording, with a column per reason that any shard's export skipped censuses for.
std::string recordingsTable(const Json& summary) {
  std::string page =
      "<h2 id=\"recordings\">Recordings</h2>\n<div class=\"table\"><table>\n<thead><tr><th>shard</th>"
      "<th>recording</th><th>frames</th><th>censuses</th><th>images</th>";
  // the reasons summary.json counts, in its order: whatever the shards' exports skip for
  const Json skippedInAll = summary.value("skipped", Json::object());
  std::vector<std::string> reasons;
  // items() refers to the object it walks, so skippedInAll is a named copy that outlives the loop
  // and not a temporary.
  for (const auto& [reason, count] : skippedInAll.items()) reasons.push_back(reason);
  for (const std::string& reason : reasons) page += "<th>" + escape(reason) + "</th>";
  page += "</tr></thead>\n<tbody>\n";
  for (const Json& entry : summary["recordings"]) {
    const std::string shard = entry.value("shard", "");
    page += "<tr><td><a href=\"" + href(shard + "/labels.jsonl") + "\">" + escape(shard) + "</a></td><td>" +
            escape(entry.value("recording", "")) + "</td><td class=\"n\">" + number(entry.value("frames", int64_t{0})) +
            "</td><td class=\"n\">" + number(entry.value("censuses", int64_t{0})) + "</td><td class=\"n\">" +
            number(entry.value("exported", int64_t{0})) + "</td>";
    const Json skipped = entry.value("skipped", Json::object());
    // Each row walks the same list of reasons as the header, which keeps the columns aligned. A
    // reason this shard did not have shows as 0.
    for (const std::string& reason : reasons)
      page += "<td class=\"n\">" + number(skipped.value(reason, int64_t{0})) + "</td>";
    page += "</tr>\n";
  }
  return page + "</tbody></table></div>\n";
}

std::string failuresTable(const Json& failures) {
  // Without failures the whole section is left out, and pageTop then does not point to it either.
  if (failures.empty()) return {};
  std::string page =
      "<h2 id=\"failures\">Failures</h2>\n<div class=\"table\"><table>\n<thead><tr><th>shard</th>"
      "<th>recording</th><th>what went wrong</th></tr></thead>\n<tbody>\n";
  for (const Json& failure : failures)
    page += "<tr><td>" + escape(failure.value("shard", "")) + "</td><td>" + escape(failure.value("recording", "")) +
            "</td><td class=\"message\">" + escape(failure.value("message", "")) +
            (failure.value("earlierShardKept", false) ? " (an earlier shard is kept)" : "") + "</td></tr>\n";
  return page + "</tbody></table></div>\n";
}

std::string valueHistograms(const FleetPageLabels& labels) {
  using Field = FleetPageLabels::Field;
  std::string page = "<h2 id=\"values\">The trucks' values</h2>\n<div class=\"histograms\">\n";
  // Distance and speed have no fixed upper end, so their axes fit the largest value seen, while
  // the angles below always span the full circle.
  page += histogram("Distance", "m", labels.counts[Field::Distance], labels.trucks, 0,
                    roundedTop(labels.counts[Field::Distance]));
  page += histogram("Bearing", "&deg;", labels.counts[Field::Bearing], labels.trucks, 0, 360);
  page += histogram("Heading", "&deg;", labels.counts[Field::Heading], labels.trucks, 0, 360);
  page +=
      histogram("Speed", "m/s", labels.counts[Field::Speed], labels.trucks, 0, roundedTop(labels.counts[Field::Speed]));
  return page + "</div>\n";
}

// At most sheetImages of the sampled labels' images, evenly spaced, each with its trucks.
std::string imageSheet(const FleetPageLabels& labels) {
  const std::vector<Json>& sample = labels.sample;
  // The sample may hold up to 47 labels, so it is cut to 24 here. With no labels this is 0 and the
  // loop, which divides by it, does not run.
  const size_t shown = std::min(sheetImages, sample.size());
  std::string page = "<h2 id=\"sheet\">A sample of the images</h2>\n<p>" + number(static_cast<int64_t>(shown)) +
                     " of " + number(labels.labels) + ", evenly spaced through the index.</p>\n<div class=\"sheet\">\n";
  for (size_t i = 0; i < shown; ++i) {
    // Spreads the picks over the whole sample instead of taking its start: of 36 samples, i = 1
    // takes number 1, i = 2 takes 3 and i = 23 takes 34.
    const Json& label = sample[i * sample.size() / shown];
    const std::string image = label.value("image", "");
    const Json trucks = label.value("trucks", Json::array());
    // The width and height let the browser reserve each image's space before it is loaded, which
    // lazy loading puts off until it is near the view.
    page += "<figure><a href=\"" + href(image) + "\"><img src=\"" + href(image) + "\" alt=\"" + escape(image) +
            "\" width=\"" + number(label.value("width", int64_t{0})) + "\" height=\"" +
            number(label.value("height", int64_t{0})) + "\" loading=\"lazy\"></a><figcaption>" +
            escape(label.value("shard", "")) + ", frame " + number(label.value("frame", int64_t{0})) + ", census " +
            number(label.value("census", int64_t{0})) + ": " + number(static_cast<int64_t>(trucks.size())) + " truck" +
            (trucks.size() == 1 ? "" : "s") + "<ul>";
    for (const Json& truck : trucks) page += "<li>" + truckLine(truck) + "</li>";
    page += "</ul></figcaption></figure>\n";
  }
  return page + "</div>\n";
}

}  // namespace

// pageTop opens the html and body elements that are closed here, so it has to come first. Links
// are relative, so the page works only from the dataset's top folder.
std::string fleetPage(const Json& summary, const FleetPageLabels& labels) {
  return pageTop(summary) + recordingsTable(summary) + failuresTable(summary["failures"]) + valueHistograms(labels) +
         imageSheet(labels) + "</body>\n</html>\n";
}

}  // namespace reader
