// The bar redraws at most ten times a second so that it costs nothing next to the reading; the time left
// assumes the rest of the run goes at the rate of what has been read.
#include "reader/tool/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace reader {

// Keeps one terminal line that each redraw overwrites in place. update decides which of the
// pipeline's calls are drawn, and draw formats those with progressText and notes in `drawn` that
// the line now holds a bar. hide relies on that flag, so calling it twice in a row is harmless.
bool progressWanted(bool asked) { return asked && isatty(STDERR_FILENO) && std::getenv("CI") == nullptr; }

std::string progressText(const RunProgress& progress, double elapsed) {
  char text[160];
  if (!progress.total || *progress.total <= 0) {
    std::snprintf(text, sizeof text, "%lld frames", static_cast<long long>(progress.done));
    return text;
  }
  constexpr int barWidth = 40;
  const int64_t total = *progress.total;
  // More frames than the total, say 610 of 600, still give a full bar and 100%.
  const double fraction = std::clamp(static_cast<double>(progress.done) / static_cast<double>(total), 0.0, 1.0);
  std::string bar(static_cast<size_t>(barWidth * fraction), '#');
  bar.resize(barWidth, ' ');
  std::snprintf(text, sizeof text, "[%s] %lld/%lld frames, %d%%", bar.c_str(), static_cast<long long>(progress.done),
                static_cast<long long>(total), static_cast<int>(fraction * 100));
  std::string result = text;
  if (!progress.finished && progress.done > 0 && elapsed >= 1) {
    // 126 of 600 frames after 10 s leave 10 * 474 / 126 = 37.6, rounded to 38 by the added half;
    // the min keeps the result from going negative.
    const auto left = static_cast<long long>(elapsed * static_cast<double>(total - std::min(progress.done, total)) /
                                                 static_cast<double>(progress.done) +
                                             0.5);
    if (left >= 3600)
      std::snprintf(text, sizeof text, ", %lld:%02lld:%02lld left", left / 3600, left / 60 % 60, left % 60);
    else std::snprintf(text, sizeof text, ", %lld:%02lld left", left / 60, left % 60);
    result += text;
  }
  return result;
}

ProgressBar::ProgressBar(std::FILE* terminal) : out(terminal) {}

ProgressBar::~ProgressBar() { hide(); }

void ProgressBar::update(const RunProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  if (progress.finished && !everDrawn) return;
  // After hide, `drawn` is false, so the next update redraws without waiting out the interval.
  if (!progress.finished && drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  draw(progress);
  if (progress.finished) {
    std::fputc('\n', out);
    std::fflush(out);
    // The finished bar stays above the newline, and the destructor's hide must not touch the line
    // below it.
    drawn = false;
  }
}

void ProgressBar::draw(const RunProgress& progress) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The erase after the text removes the tail of a longer earlier one.
  std::fprintf(out, "\r%s\033[K", progressText(progress, elapsed).c_str());
  std::fflush(out);
  drawn = everDrawn = true;
}

void ProgressBar::hide() {
  if (!drawn) return;
  std::fputs("\r\033[K", out);
  std::fflush(out);
  drawn = false;
}

}  // namespace reader
