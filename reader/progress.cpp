// The bar redraws at most ten times a second so that it costs nothing next to the reading.
#include "reader/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace reader {

// CI counts as set even when its value is empty, since only a null result from getenv passes.
Progress::Progress(bool wanted, int64_t frames)
    : enabled(wanted && isatty(STDERR_FILENO) && std::getenv("CI") == nullptr), total(frames) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
  // Recorded before either early return, so finish() can draw the last count even when the time
  // limit skipped it.
  lastDone = done;
  if (!enabled) return;
  auto now = std::chrono::steady_clock::now();
  // With nothing on screen, at the start or after hide(), the next update draws at once whatever
  // the time since the last.
  if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  draw(done);
}

void Progress::startVideo() {
  inVideo = true;
  // Drops the previous video's fraction, so until the first updateVideo() only the frame count is
  // shown.
  videoFraction = -1;
  videoStart = std::chrono::steady_clock::now();
}

void Progress::updateVideo(int64_t done, double fraction) {
  videoFraction = fraction;
  update(done);
}

void Progress::endVideo() { inVideo = false; }

void Progress::draw(int64_t done) {
  char text[160];
  // A fraction of 0 falls to the count as well, which also keeps the division below from dividing
  // by zero.
  if (inVideo && videoFraction > 0) {
    constexpr int barWidth = 40;
    // The cap keeps the bar within its width and the time left from going negative.
    const double fraction = std::min(videoFraction, 1.0);
    std::string bar(static_cast<size_t>(barWidth * fraction), '#');
    bar.resize(barWidth, ' ');
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - videoStart).count();
    // Assumes the rest reads at the pace so far: 30 s elapsed at fraction 0.25 gives 30 * 0.75 /
    // 0.25 = 90, shown as 1:30.
    const auto left = static_cast<long long>(elapsed * (1 - fraction) / fraction + 0.5);
    std::snprintf(text, sizeof text, "\r[%s] %lld frames, %3d%%, %lld:%02lld left", bar.c_str(),
                  static_cast<long long>(done), static_cast<int>(fraction * 100), left / 60, left % 60);
  } else if (inVideo) {
    std::snprintf(text, sizeof text, "\r%lld frames", static_cast<long long>(done));
  } else if (total > 0) {
    constexpr int barWidth = 40;
    // 50 of 200 frames fill 40 * 50 / 200 = 10 places; a count above the total overfills, and the
    // resize cuts it back to 40.
    int filled = static_cast<int>(barWidth * done / total);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(barWidth, ' ');
    std::snprintf(text, sizeof text, "\r[%s] %lld/%lld frames", bar.c_str(), static_cast<long long>(done),
                  static_cast<long long>(total));
  } else {
    std::snprintf(text, sizeof text, "\r%lld frames", static_cast<long long>(done));
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
  drawn = true;
}

void Progress::hide() {
  if (!drawn) return;
  std::fputs("\r\033[K", stderr);
  drawn = false;
}

void Progress::message(const std::string& text) {
  hide();
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::finish() {
  // Clearing `drawn` below makes a second call do nothing, so the destructor may follow an
  // explicit finish().
  if (!enabled || !drawn) return;
  draw(lastDone);
  std::fputc('\n', stderr);
  drawn = false;
}

}  // namespace reader
