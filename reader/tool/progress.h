// truckcast-read's progress bar on standard error, drawn from the pipeline's progress callback: one bar
// for the whole run, whatever its inputs. The tool decides whether it is shown; lines printed while it is
// drawn clear it first, so that they do not tear it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "reader/reader.h"

namespace reader {

// Whether to draw a bar: asked for (no --no-progress), standard error a terminal, and not under CI,
// whose logs would keep every redraw.
bool progressWanted(bool asked);

// The bar's text, `elapsed` seconds into the run: "[####    ] 126/600 frames, 21%, 0:05 left" (the time
// left once a second has passed, in hours from an hour on, none at the end), or "126 frames" while the
// total is unknown.
std::string progressText(const RunProgress& progress, double elapsed);

class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* terminal);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws at most ten times a second; the run's last call is drawn in full and ends the line.
  void update(const RunProgress& progress);
  // Clears the bar for a line of text; the next update draws it again.
  void hide();

 private:
  void draw(const RunProgress& progress);

  std::FILE* out;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw;
  bool drawn = false;      // the bar is on the terminal's last line
  bool everDrawn = false;  // a run that read nothing ends without a bar
};

// Hands the messages on to `inner`, clearing the bar (if any) before they are printed.
class MessagesUnderBar : public Messages {
 public:
  MessagesUnderBar(Messages& inner, ProgressBar* progressBar) : messages(inner), bar(progressBar) {}
  void failure(const std::string& message) override {
    if (bar) bar->hide();
    messages.failure(message);
  }
  void warning(const std::string& message) override {
    if (bar) bar->hide();
    messages.warning(message);
  }

 private:
  Messages& messages;
  ProgressBar* bar;
};

// Hands everything on to `inner`, its messages under the bar as MessagesUnderBar does.
class SinkUnderBar : public RecordSink {
 public:
  SinkUnderBar(RecordSink& inner, ProgressBar* progressBar) : sink(inner), messages(inner, progressBar) {}
  void frame(const Record& record, const FrameImage& image) override { sink.frame(record, image); }
  void census(const Census& census) override { sink.census(census); }
  void failure(const std::string& message) override { messages.failure(message); }
  void warning(const std::string& message) override { messages.warning(message); }

 private:
  RecordSink& sink;
  MessagesUnderBar messages;
};

}  // namespace reader
