// The module's console, captured at the file-descriptor level: while module code runs, descriptor 1
// points at a file of the host's, so printf, the standard output stream and raw writes all land there,
// byte for byte, and the caller's own standard output stays its own between frames.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "sim/host_state.h"

namespace sim::detail {

void openCapture(HostState& host) {
  FILE* file = std::tmpfile();
  if (!file) throw HostError("cannot create the file that captures the module's console");
  host.captureFile = dup(fileno(file));
  std::fclose(file);
  if (host.captureFile < 0) throw HostError("cannot create the file that captures the module's console");
}

void closeCapture(HostState& host) {
  if (host.captureFile >= 0) close(host.captureFile);
  host.captureFile = -1;
}

void readCapture(const HostState& host, const std::function<void(const char*, size_t)>& sink) {
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t count = pread(host.captureFile, buffer, sizeof buffer, offset);
    if (count <= 0) break;
    sink(buffer, static_cast<size_t>(count));
    offset += count;
  }
}

ConsoleCapture::ConsoleCapture(HostState& state) : host(state) {
  if (host.captureDepth++ > 0) return;
  // the caller's pending output goes to the caller's standard output, before the switch
  std::cout.flush();
  std::fflush(stdout);
  host.savedStdout = dup(STDOUT_FILENO);
  dup2(host.captureFile, STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture() {
  if (--host.captureDepth > 0) return;
  // also a module that unsynchronised the standard output stream from C's
  std::cout.flush();
  std::fflush(stdout);
  dup2(host.savedStdout, STDOUT_FILENO);
  close(host.savedStdout);
  host.savedStdout = -1;
}

}  // namespace sim::detail
