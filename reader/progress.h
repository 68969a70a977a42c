// A progress bar on standard error for long batches, shown only when standard error is a terminal and
// not under CI; messages printed through it do not tear the bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace reader {

class Progress {
 public:
  // `total` frames, or -1 when the number is not known (a raw stream).
  Progress(bool wanted, int64_t total);
  ~Progress();
  void update(int64_t done);
  // Within a video: `done` frames of the sequence, `fraction` of the file's duration read (negative when
  // the duration is unknown); the time left is estimated from the time since startVideo().
  void startVideo();
  void updateVideo(int64_t done, double fraction);
  void endVideo();
  void message(const std::string& text);  // a line on standard error, above the bar
  void hide();                            // clears the bar until the next update, for a line of text
  void finish();

 private:
  void draw(int64_t done);

  bool enabled;
  int64_t total;
  int64_t lastDone = 0;
  double videoFraction = -1;  // >= 0 while a video of known duration is read
  bool inVideo = false;
  std::chrono::steady_clock::time_point videoStart;
  bool drawn = false;
  std::chrono::steady_clock::time_point lastDraw;
};

}  // namespace reader
