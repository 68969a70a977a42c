#!/usr/bin/python3
"""The Python module's costs, each a ratio of two times measured side by side in this run: read_frame on
a 1920x1080 array against the same read in C++ (bench/frame_read_bench.cpp, loaded with ctypes: the same
process, the same array; a FrameFeed of one frame, as read_frame makes it, and for comparison the bare
readImage), and four threads reading four recordings against one thread reading them in turn. Run by bench/run (the module from its build);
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
    library.truckcast_bench_write_pngs.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    library.truckcast_bench_read_image.argtypes = library.truckcast_bench_read.argtypes
    library.truckcast_bench_read_image.restype = ctypes.c_double
    library.truckcast_bench_read_sampled_rows.argtypes = library.truckcast_bench_read.argtypes
    library.truckcast_bench_read_sampled_rows.restype = ctypes.c_double
    return library


def frames_from_module(library, data):
    """The frames of the module in the simulated host (a marker, then detections) as an N x H x W x 3
    array."""
    path = os.path.join(data, "python-bench-frames.rgb")
    if library.truckcast_bench_write_frames(path.encode()) != 0:
        sys.exit("python_bench: the frames could not be written")
    return path, numpy.fromfile(path, numpy.uint8).reshape(-1, HEIGHT, WIDTH, 3)


def png_recording(library, frames_path, data, count):
    """A directory of `count` 1920x1080 PNG captures of those frames, made once."""
    directory = os.path.join(data, "python-bench-pngs-%d" % count)
    if not os.path.isdir(directory):
        os.makedirs(directory + ".part", exist_ok=True)
        if library.truckcast_bench_write_pngs(frames_path.encode(), (directory + ".part").encode(), count) != 0:
            sys.exit("python_bench: the PNG captures could not be written")
        os.rename(directory + ".part", directory)
    return directory


def cxx_seconds_per_read(function, frame, iterations):
    seconds = function(frame.ctypes.data, WIDTH, HEIGHT, frame.strides[0], iterations)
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


def in_threads(work, count, threads):
    """Seconds to run work(index) for each index below `count`, on one thread each or all on one."""
    start = time.perf_counter()
    if threads == 1:
        for index in range(count):
            work(index)
    else:
        workers = [threading.Thread(target=work, args=(index,)) for index in range(count)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    return time.perf_counter() - start


def read_files(truckcast, directory, recordings, threads):
    """Seconds to read the directory as `recordings` recordings (one decoding thread each), on one thread
    per recording or all on one."""
    def read(_):
        for record in truckcast.read(directory, threads=1):
            pass

    return in_threads(read, recordings, threads)


def read_recordings(truckcast, frames, recordings, threads):
    """Seconds to push every frame of each recording into its own Recording, on one thread per recording
    or all on one thread."""
    readers = [truckcast.Recording() for _ in range(recordings)]

    def push_all(index):
        for frame in frames:
            readers[index].push(frame)

    return in_threads(push_all, recordings, threads)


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
    frames_path, frames = frames_from_module(library, data)
    pngs = png_recording(library, frames_path, data, 12 if options.quick else 48)
    frame = frames[1]
    iterations, rounds = (50, 1) if options.quick else (500, 41)

    # Rounds alternate the two sides, so that a busy machine slows both alike; the medians are compared.
    cxx, bare, sampled, python = [], [], [], []
    python_seconds_per_read(truckcast, frame, iterations)  # warm the caches and the allocator
    for _ in range(rounds):
        cxx.append(cxx_seconds_per_read(library.truckcast_bench_read, frame, iterations))
        python.append(python_seconds_per_read(truckcast, frame, iterations))
        bare.append(cxx_seconds_per_read(library.truckcast_bench_read_image, frame, iterations))
        sampled.append(cxx_seconds_per_read(library.truckcast_bench_read_sampled_rows, frame, iterations))

    sequence = numpy.stack([frames[index % len(frames)] for index in range(40 if options.quick else 600)])
    one, four, files_one, files_four = [], [], [], []
    for _ in range(rounds):
        one.append(read_recordings(truckcast, sequence, 4, 1))
        four.append(read_recordings(truckcast, sequence, 4, 4))
    for _ in range(1 if options.quick else 7):
        files_one.append(read_files(truckcast, pngs, 4, 1))
        files_four.append(read_files(truckcast, pngs, 4, 4))

    figures = {
        "read_frame_seconds": statistics.median(python),
        "cxx_read_seconds": statistics.median(cxx),
        "cxx_read_image_seconds": statistics.median(bare),
        "cxx_read_sampled_rows_seconds": statistics.median(sampled),
        "one_thread_seconds": statistics.median(one),
        "four_threads_seconds": statistics.median(four),
        "frames_per_recording": len(sequence),
        "files_one_thread_seconds": statistics.median(files_one),
        "files_four_threads_seconds": statistics.median(files_four),
        "files_per_recording": len(os.listdir(pngs)),
        "cores": os.cpu_count(),
        "load_average": os.getloadavg(),
    }
    if options.json:
        print(json.dumps(figures))
        return
    extra = figures["read_frame_seconds"] / figures["cxx_read_seconds"] - 1
    speedup = figures["one_thread_seconds"] / figures["four_threads_seconds"]
    files_speedup = figures["files_one_thread_seconds"] / figures["files_four_threads_seconds"]
    print("read() of 4 recordings of %d PNG captures: 4 threads %.3f s against 1 thread %.3f s: %.2fx "
          "(goal: at least 3x)" % (figures["files_per_recording"], figures["files_four_threads_seconds"],
                                   figures["files_one_thread_seconds"], files_speedup))
    print("read_frame on a 1920x1080 array: %.2f us against %.2f us in C++: %+.1f%% (goal: at most +10%%)"
          % (figures["read_frame_seconds"] * 1e6, figures["cxx_read_seconds"] * 1e6, 100 * extra))
    print("  the bare readImage and record in C++ (no model read): %.2f us; with the sampled rows alone (the "
          "read before the check of the whole band): %.2f us" % (figures["cxx_read_image_seconds"] * 1e6,
                                                                 figures["cxx_read_sampled_rows_seconds"] * 1e6))
    print("Recording.push of 4 recordings of %d arrays: 4 threads %.3f s against 1 thread %.3f s: %.2fx"
          % (len(sequence), figures["four_threads_seconds"], figures["one_thread_seconds"], speedup))


if __name__ == "__main__":
    main()
