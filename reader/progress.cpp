// The bar redraws at most ten times a second so that it costs nothing next to the reading.
#include "reader/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace reader {

Progress::Progress(bool wanted, int64_t frames)
    : enabled(wanted && isatty(STDERR_FILENO) && std::getenv("CI") == nullptr), total(frames) {}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
  lastDone = done;
  if (!enabled) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  draw(done);
}

void Progress::draw(int64_t done) {
  char text[128];
  if (total > 0) {
    constexpr int barWidth = 40;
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
  if (!enabled || !drawn) return;
  draw(lastDone);
  std::fputc('\n', stderr);
  drawn = false;
}

}  // namespace reader
