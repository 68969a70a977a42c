#!/usr/bin/python3
"""The Python module's costs, each a ratio of two times measured side by side in this run: read_frame on
a 1920x1080 array against the same read in C++ (bench/frame_read_bench.cpp, loaded with ctypes: the same
process, the same array), and four threads reading four recordings against one thread reading them in
turn. Run by bench/run (the module from its build);
by hand: /usr/bin/python3 bench/python_bench.py BUILD_DIR [--quick] [--json]."""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import threading
import time

import numpy

WIDTH, HEIGHT = 1920, 1080


def native_library(build):
    library = ctypes.CDLL(os.path.abspath(os.path.join(build, "bench", "frame_read_bench.so")))
    library.truckcast_bench_write_frames.argtypes = [ctypes.c_char_p]
    library.truckcast_bench_read.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_size_t,
                                             ctypes.c_int]
    library.truckcast_bench_read.restype = ctypes.c_double
    return library


def frames_from_module(library, data):
    """The frames of the module in the simulated host (a marker, then detections) as an N x H x W x 3
    array."""
    path = os.path.join(data, "python-bench-frames.rgb")
    if library.truckcast_bench_write_frames(path.encode()) != 0:
        sys.exit("python_bench: the frames could not be written")
    return numpy.fromfile(path, numpy.uint8).reshape(-1, HEIGHT, WIDTH, 3)


def cxx_seconds_per_read(library, frame, iterations):
    seconds = library.truckcast_bench_read(frame.ctypes.data, WIDTH, HEIGHT, frame.strides[0], iterations)
    if seconds < 0:
        sys.exit("python_bench: frame 1 did not read as a detection in C++")
    return seconds


def python_seconds_per_read(truckcast, frame, iterations):
    read_frame = truckcast.read_frame
    start = time.perf_counter()
    for _ in range(iterations):
        record = read_frame(frame)
    elapsed = time.perf_counter() - start
    if record["status"] != "detection":
        sys.exit("python_bench: frame 1 did not read as a detection: %r" % record)
    return elapsed / iterations


def read_recordings(truckcast, frames, recordings, threads):
    """Seconds to push every frame of each recording into its own Recording, on one thread per recording
    or all on one thread."""
    def push_all(recording):
        for frame in frames:
            recording.push(frame)

    readers = [truckcast.Recording() for _ in range(recordings)]
    start = time.perf_counter()
    if threads == 1:
        for recording in readers:
            push_all(recording)
    else:
        workers = [threading.Thread(target=push_all, args=(recording,)) for recording in readers]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build directory (bench/run's build/bench)")
    parser.add_argument("--quick", action="store_true", help="a smoke run with tiny times")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(options.build, "python"))
    import truckcast

    data = os.path.join(options.build, "bench", "data")
    os.makedirs(data, exist_ok=True)
    library = native_library(options.build)
    frames = frames_from_module(library, data)
    frame = frames[1]
    iterations, rounds = (50, 1) if options.quick else (500, 41)

    # Rounds alternate the two sides, so that a busy machine slows both alike; the medians are compared.
    cxx, python = [], []
    python_seconds_per_read(truckcast, frame, iterations)  # warm the caches and the allocator
    for _ in range(rounds):
        cxx.append(cxx_seconds_per_read(library, frame, iterations))
        python.append(python_seconds_per_read(truckcast, frame, iterations))

    sequence = numpy.stack([frames[index % len(frames)] for index in range(40 if options.quick else 600)])
    one, four = [], []
    for _ in range(rounds):
        one.append(read_recordings(truckcast, sequence, 4, 1))
        four.append(read_recordings(truckcast, sequence, 4, 4))

    figures = {
        "read_frame_seconds": statistics.median(python),
        "cxx_read_seconds": statistics.median(cxx),
        "one_thread_seconds": statistics.median(one),
        "four_threads_seconds": statistics.median(four),
        "frames_per_recording": len(sequence),
        "cores": os.cpu_count(),
        "load_average": os.getloadavg(),
    }
    if options.json:
        print(json.dumps(figures))
        return
    extra = figures["read_frame_seconds"] / figures["cxx_read_seconds"] - 1
    speedup = figures["one_thread_seconds"] / figures["four_threads_seconds"]
    print("read_frame on a 1920x1080 array: %.1f us against %.1f us in C++: %+.1f%% (goal: at most +10%%)"
          % (figures["read_frame_seconds"] * 1e6, figures["cxx_read_seconds"] * 1e6, 100 * extra))
    print("4 recordings of %d frames: 4 threads %.3f s against 1 thread %.3f s: %.2fx (goal: at least 3x)"
          % (len(sequence), figures["four_threads_seconds"], figures["one_thread_seconds"], speedup))


if __name__ == "__main__":
    main()
