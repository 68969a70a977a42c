// The affinity mask is read with a CPU set sized for the machine's processors, so that a machine with more
// than CPU_SETSIZE of them is counted whole.
#include "reader/cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace reader {

int usableCores() {
  const long configured = std::max(1L, sysconf(_SC_NPROCESSORS_CONF));
  const size_t processors = static_cast<size_t>(std::max(configured, static_cast<long>(CPU_SETSIZE)));
  cpu_set_t* set = CPU_ALLOC(processors);
  if (!set) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const size_t size = CPU_ALLOC_SIZE(processors);
  CPU_ZERO_S(size, set);
  int cores = 0;
  if (sched_getaffinity(0, size, set) == 0) cores = CPU_COUNT_S(size, set);
  CPU_FREE(set);
  // a mask that cannot be read limits nothing that we know of
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, cores);
}

int threadsOrCores(int requested) { return requested > 0 ? requested : usableCores(); }

}  // namespace reader
