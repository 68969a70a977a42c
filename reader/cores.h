// "0 threads means one per core" for every pool of the receiver (PNG decoding, a video decoder, the image
// encoders): the cores this process may run on, which a batch system or a cgroup may limit.
#pragma once

namespace reader {

// The CPUs in the process's affinity mask (sched_getaffinity), at least 1.
int usableCores();

// `requested` threads when positive, else one per usable core.
int threadsOrCores(int requested);

}  // namespace reader
