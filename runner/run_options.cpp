// A run of truckcast-sim as its command line asked for it: the progress display, the signals that stop
// it, the table and where the output went, and the exit status.
#include "runner/run_options.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>

#include "cli/convention.h"
#include "runner/output_directory.h"
#include "runner/text.h"

namespace runner {

namespace {

volatile std::sig_atomic_t stopSignal = 0;  // set by the handler, read after each frame

extern "C" void askToStop(int signal) {
  if (stopSignal != 0) {
    // the second signal: the run is not waited for
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stopSignal = signal;
  const char message[] = "\ntruckcast-sim: stopping after this frame (again to end at once)\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

// SIGINT and SIGTERM stop the run while it lives; the handlers before come back after. A signal that
// the shell had us ignore (SIGINT of a job started with & from a script, nohup) stays ignored.
class StopOnSignals {
 public:
  StopOnSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    for (auto [signal, before] : {std::pair{SIGINT, &interruptBefore}, std::pair{SIGTERM, &terminateBefore}}) {
      sigaction(signal, nullptr, before);
      if (before->sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
  }
  ~StopOnSignals() {
    sigaction(SIGINT, &interruptBefore, nullptr);
    sigaction(SIGTERM, &terminateBefore, nullptr);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  static std::string requested() {
    const int signal = stopSignal;
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "";
  }

 private:
  struct sigaction interruptBefore {
  }, terminateBefore{};
};

}  // namespace

int runSim(SimOptions& simOptions, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  const sim::Scenario& scenario = simOptions.scenario;
  RunOptions& options = simOptions.run;
  if (options.modulePath.empty()) options.modulePath = sim::defaultModulePath();
  // The table goes out as the censuses are judged; a progress line on the terminal is cleared first.
  bool progressShown = false;
  const auto clearProgress = [&] {
    if (progressShown) err << "\r\033[K" << std::flush;
    progressShown = false;
  };
  options.table = [&](const std::string& text) {
    clearProgress();
    out << text << std::flush;
  };
  if (errIsTerminal)
    options.progress = [&err, &progressShown, given = options.progress](int done, int total) {
      if (given) given(done, total);
      if (done % 10 != 0 && done != total) return;
      err << "\rtruckcast-sim: frame " << done << "/" << total << std::flush;
      progressShown = true;
    };
  const StopOnSignals signals;
  options.stopRequested = StopOnSignals::requested;

  RunOutcome outcome;
  try {
    outcome = runScenario(scenario, options);
  } catch (const ModuleRefused& error) {
    return cli::refuse("truckcast-sim", std::string(error.what()) + " (nothing ran, nothing was written)", err);
  } catch (const OutputRefused& error) {
    return cli::refuse("truckcast-sim", std::string(error.what()) + " (nothing ran)", err);
  } catch (const std::exception& error) {
    clearProgress();
    err << "truckcast-sim: the run of " << scenario.name << " failed: " << error.what() << "\n";
    return exitFailed;
  }
  clearProgress();

  const auto directory = std::filesystem::absolute(options.outputDirectory).lexically_normal();
  const RunOutputs& outputs = outcome.outputs;
  const RunStatus& status = outcome.status;
  if (status.state == RunState::Failed) {
    err << "truckcast-sim: the run of " << scenario.name << " failed after " << status.framesRun << " of "
        << status.framesAsked << " frames: " << status.failure << "\n"
        << "the module's console is in " << (directory / "console.txt").string() << "; "
        << (directory / "index.html").string() << " says what ran\n";
    return exitFailed;
  }
  out << "output in " << directory.string() << ": console.txt, report.jsonl, summary.json, " << outputs.pictures
      << " census pictures (" << outputs.pictureChoice << ")\n";
  if (options.writeFrames)
    out << formatText("frames: %d PNG files in %s, %.1f MB, %.1f KB and %.1f ms a frame\n", outputs.pngFrames,
                      (directory / "frames").string().c_str(), static_cast<double>(outputs.pngBytes) / 1e6,
                      outputs.pngFrames ? static_cast<double>(outputs.pngBytes) / 1e3 / outputs.pngFrames : 0.0,
                      outputs.pngMillisecondsPerFrame);
  out << "module: " << std::filesystem::absolute(options.modulePath).lexically_normal().string() << "\n"
      << "the run at a glance: " << (directory / "index.html").string() << "\n";
  if (status.state == RunState::Interrupted) {
    err << "truckcast-sim: interrupted by " << status.signal << " after " << status.framesRun << " of "
        << status.framesAsked << " frames; the page and summary.json say what ran\n";
    return status.signal == "SIGTERM" ? exitTerminated : exitInterrupted;
  }
  return outcome.summary.agrees() ? exitAgrees : exitDisagrees;
}

}  // namespace runner
