// Peak memory and time of truckcast-sim on the built-in scenario at two run lengths, side by side in one
// run: the runner streams, so its peak resident size should not grow with the length. Prints one line a
// length and, with --json, the figures for bench/run.
// usage: runner_memory [--quick] [--json]   (--quick: 600 and 6,000 frames instead of 6,000 and 60,000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Figures {
  int frames = 0;
  double seconds = 0;
  long peakKilobytes = 0;
  uintmax_t outputBytes = 0;
};

uintmax_t bytesUnder(const std::filesystem::path& directory) {
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

// One run in a child process: its wall time and its own peak resident size (wait4's, not ours).
Figures runFor(int frames) {
  char folder[] = "/tmp/runner-memory-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("runner_memory: mkdtemp");
    std::exit(1);
  }
  const std::string out = std::string(folder) + "/out";
  const std::string count = std::to_string(frames);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execl(TRUCKCAST_SIM_PATH, "truckcast-sim", "--frames", count.c_str(), "--out", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    std::perror("runner_memory: running truckcast-sim");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "runner_memory: %s --frames %d exited with status %d\n", TRUCKCAST_SIM_PATH, frames,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::exit(1);
  }
  Figures figures{frames, seconds, usage.ru_maxrss, bytesUnder(out)};
  std::filesystem::remove_all(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--json") == 0) json = true;
    else {
      std::fprintf(stderr, "usage: runner_memory [--quick] [--json]\n");
      return 2;
    }
  }
  std::vector<Figures> runs;
  for (int frames : quick ? std::vector<int>{600, 6000} : std::vector<int>{6000, 60000}) runs.push_back(runFor(frames));
  if (json) {
    std::printf("[");
    for (size_t i = 0; i < runs.size(); ++i)
      std::printf("%s{\"frames\": %d, \"seconds\": %.3f, \"peak_kilobytes\": %ld, \"output_bytes\": %ju}",
                  i ? ", " : "", runs[i].frames, runs[i].seconds, runs[i].peakKilobytes, runs[i].outputBytes);
    std::printf("]\n");
    return 0;
  }
  for (const auto& run : runs)
    std::printf("%6d frames: %7.1f s (%.2f ms a frame), peak resident %6.1f MB, output %7.1f MB\n", run.frames,
                run.seconds, run.seconds * 1000 / run.frames, static_cast<double>(run.peakKilobytes) / 1024,
                static_cast<double>(run.outputBytes) / 1e6);
  std::printf("peak memory, longer run against shorter: %.2fx for %dx the frames\n",
              static_cast<double>(runs[1].peakKilobytes) / static_cast<double>(runs[0].peakKilobytes),
              runs[1].frames / runs[0].frames);
  return 0;
}
