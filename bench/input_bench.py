#!/usr/bin/env python3
"""truckcast-read on video files and on a batch of PNG captures, each figure a ratio of two wall times
measured side by side in this run (rounds alternated, medians): a 1080p H.264 yuv420p file and a 4K
HEVC file read by truckcast-read against `ffmpeg -i FILE -f null -` with the same threads, and 5,000
1080p PNG captures on every core against one core (beside it, what the machine allows: the batch split
over as many separate processes, and zlib's inflate alone in one process and on every core). The
inputs are frames that the module painted in the simulated host (truckcast-sim --png), made once into
BUILD/input-data. Run by bench/run; by hand: bench/input_bench.py BUILD_DIR [--quick] [--json]
[--baseline OTHER_BUILD_DIR]."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
BATCH_FILES = 5000


def run(command, **options):
    completed = subprocess.run(command, **options)
    if completed.returncode != 0:
        sys.exit("input_bench: %s failed with exit status %d" % (" ".join(command), completed.returncode))
    return completed


def simulated_frames(build, data, name, width, height, frames):
    """PNG frames of the built-in scene at width x height, made once."""
    out = os.path.join(data, name)
    if os.path.exists(os.path.join(out, "complete")):
        return os.path.join(out, "frames")
    with open(os.path.join(ROOT, "scenarios", "default.json")) as file:
        scenario = json.load(file)
    scenario["screen"] = dict(scenario.get("screen", {}), width=width, height=height)
    scenario["frames"] = frames
    path = os.path.join(data, name + ".json")
    with open(path, "w") as file:
        json.dump(scenario, file)
    print("input_bench: %d simulated frames at %dx%d" % (frames, width, height), file=sys.stderr)
    run([os.path.join(build, "runner", "truckcast-sim"), path, "--png", "--out", out], stdout=subprocess.DEVNULL)
    open(os.path.join(out, "complete"), "w").close()
    return os.path.join(out, "frames")


def encoded(frames, path, codec, loops):
    """The frames encoded with `codec` (ffmpeg's output options), played `loops` times, made once."""
    if not os.path.exists(path):
        print("input_bench: encoding %s" % os.path.basename(path), file=sys.stderr)
        run(FFMPEG + ["-stream_loop", str(loops - 1), "-framerate", "30", "-i", os.path.join(frames, "%06d.png")]
            + codec + [path + ".part.mkv"])
        os.rename(path + ".part.mkv", path)
    return path


def batch(frames, data):
    """BATCH_FILES names of the simulated captures, hard links in turn: as many files to open and read as a
    long capture session, without gigabytes of disk."""
    directory = os.path.join(data, "batch")
    if len(os.listdir(directory) if os.path.isdir(directory) else []) != BATCH_FILES:
        os.makedirs(directory, exist_ok=True)
        captures = sorted(os.listdir(frames))
        for index in range(BATCH_FILES):
            target = os.path.join(directory, "capture-%05d.png" % index)
            if not os.path.exists(target):
                os.link(os.path.join(frames, captures[index % len(captures)]), target)
    return directory


def timed(command):
    with open(os.devnull, "w") as null:
        start = time.perf_counter()
        completed = subprocess.run(command, stdout=null, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        sys.exit("input_bench: %s failed: %s" % (" ".join(command), completed.stderr.decode(errors="replace")))
    return elapsed


def side_by_side(commands, rounds):
    """Median wall time of each command, the commands alternated within each round (their order swapped
    every other round)."""
    times = [[] for _ in commands]
    for round_number in range(rounds):
        order = list(range(len(commands)))
        if round_number % 2:
            order.reverse()
        for index in order:
            times[index].append(timed(commands[index]))
    return [statistics.median(values) for values in times]


def scheduling(command):
    """Runs the command, polling its threads' /proc schedstat: the time they ran on a core and the time they
    were runnable but waited for one (a busy machine)."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    last = {}
    while process.poll() is None:
        try:
            for task in os.listdir("/proc/%d/task" % process.pid):
                try:
                    with open("/proc/%d/task/%s/schedstat" % (process.pid, task)) as file:
                        ran, waited, _ = file.read().split()
                    last[task] = (int(ran) / 1e9, int(waited) / 1e9)
                except (OSError, ValueError):
                    pass
        except OSError:
            pass
        time.sleep(0.002)
    return {"ran": sum(v[0] for v in last.values()), "waited": sum(v[1] for v in last.values())}


def separate_processes(read, captures, count):
    """Wall seconds for `count` truckcast-read processes of one thread each, started together, each reading
    its own share of the batch: the batch read with nothing shared but the machine."""
    files = sorted(os.listdir(captures))
    shares = [[os.path.join(captures, name) for name in files[index::count]] for index in range(count)]
    start = time.perf_counter()
    processes = [subprocess.Popen([read, "--no-progress", "--threads", "1"] + share, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL) for share in shares]
    for process in processes:
        if process.wait() != 0:
            sys.exit("input_bench: a share of the batch failed to read")
    return time.perf_counter() - start


INFLATE_KERNEL = """
import sys, time, zlib
with open(sys.argv[1], "rb") as file:
    data = file.read()
start = data.index(b"IDAT") + 4
compressed = data[start:start + 40000]
began = time.process_time()
for _ in range(int(sys.argv[2])):
    zlib.decompressobj().decompress(compressed, 160000)
print(time.process_time() - began)
"""


def inflate_alone(png, count, repeats, rounds):
    """CPU seconds of zlib's inflate of a capture's first 40 kB, the bulk of a read, in one process and in
    each of `count` processes at once (medians of alternated rounds): how much slower the machine runs this
    work on every core, with nothing shared between the processes."""
    def cpu_seconds(processes):
        started = [subprocess.Popen(["/usr/bin/python3", "-c", INFLATE_KERNEL, png, str(repeats)],
                                    stdout=subprocess.PIPE) for _ in range(processes)]
        return statistics.median(float(process.communicate()[0]) for process in started)

    one, every = [], []
    for _ in range(rounds):
        one.append(cpu_seconds(1))
        every.append(cpu_seconds(count))
    return statistics.median(one), statistics.median(every)


def frame_count(read, path):
    completed = run([read, "--no-progress", "--exact-only", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return completed.stdout.count(b"\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--quick", action="store_true", help="one round each, for a smoke run")
    parser.add_argument("--json", action="store_true", help="the figures as JSON on standard output")
    parser.add_argument("--baseline", metavar="BUILD_DIR",
                        help="also read the batch of captures with that build's truckcast-read, beside this one's "
                             "(rounds alternated): a change's cost or gain")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    read = os.path.join(build, "reader", "truckcast-read")
    data = os.path.join(build, "input-data")
    os.makedirs(data, exist_ok=True)
    cores = os.cpu_count()
    rounds = 1 if options.quick else 5

    hd = simulated_frames(build, data, "sim-1080p", 1920, 1080, 150)
    uhd = simulated_frames(build, data, "sim-2160p", 3840, 2160, 30)
    videos = [
        ("1080p H.264 yuv420p", encoded(hd, os.path.join(data, "h264-1080p.mkv"),
                                        ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"],
                                        4)),
        # The same at 100 s of 30 fps: the model's calibration, once per recording (about 0.15 s), is a
        # sixth of a 600-frame file's read and a thirtieth of this one's, as of any recording of minutes.
        ("1080p H.264 yuv420p", encoded(hd, os.path.join(data, "h264-1080p-3000.mkv"),
                                        ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"],
                                        20)),
        ("4K HEVC yuv420p", encoded(uhd, os.path.join(data, "hevc-2160p.mkv"),
                                    ["-c:v", "libx265", "-preset", "ultrafast", "-crf", "20", "-pix_fmt", "yuv420p",
                                     "-x265-params", "log-level=error"], 4)),
    ]
    captures = batch(hd, data)

    load_before = os.getloadavg()
    results = {"cores": cores, "videos": [], "batch": {}}
    for label, path in videos:
        ours, theirs = side_by_side(
            [[read, "--no-progress", "--threads", str(cores), path],
             FFMPEG + ["-threads", str(cores), "-i", path, "-f", "null", "-"]], rounds)
        results["videos"].append({"label": label, "frames": frame_count(read, path), "read_seconds": ours,
                                  "ffmpeg_seconds": theirs})
    one, every = side_by_side([[read, "--no-progress", "--threads", "1", captures],
                               [read, "--no-progress", "--threads", str(cores), captures]], rounds)
    # On a shared machine the wall times say how busy it was as much as how the batch scales; the time on
    # the cores says what the threads cost: the work that N threads do against the work of one.
    alone = scheduling([read, "--no-progress", "--threads", "1", captures])
    shared = scheduling([read, "--no-progress", "--threads", str(cores), captures])
    # What the machine allows: the batch split over as many separate processes, and the inflate alone.
    processes = statistics.median(separate_processes(read, captures, cores) for _ in range(rounds))
    inflate_one, inflate_every = inflate_alone(os.path.join(captures, sorted(os.listdir(captures))[0]), cores,
                                               300 if options.quick else 1000, rounds)
    results["batch"] = {"files": BATCH_FILES, "one_core_seconds": one, "all_cores_seconds": every,
                        "one_core_cpu_seconds": alone["ran"], "cpu_seconds": shared["ran"],
                        "waiting_seconds": shared["waited"], "separate_processes_seconds": processes,
                        "inflate_one_cpu_seconds": inflate_one, "inflate_all_cpu_seconds": inflate_every}
    if options.baseline:
        before = os.path.join(os.path.abspath(options.baseline), "reader", "truckcast-read")
        timings = side_by_side([[program, "--no-progress", "--threads", str(threads), captures]
                                for threads in (1, cores) for program in (before, read)], rounds)
        results["baseline"] = {"build": options.baseline, "one_core_seconds": timings[0],
                               "this_one_core_seconds": timings[1], "all_cores_seconds": timings[2],
                               "this_all_cores_seconds": timings[3]}
    results["load_average"] = [load_before, os.getloadavg()]

    if options.json:
        json.dump(results, sys.stdout)
        return
    for video in results["videos"]:
        print("%s, %d frames, %d threads: truckcast-read %.2f s, ffmpeg -f null %.2f s: %.0f%% of the decoder's "
              "speed (goal: at least 90%%)" % (video["label"], video["frames"], cores, video["read_seconds"],
                                                video["ffmpeg_seconds"],
                                                100 * video["ffmpeg_seconds"] / video["read_seconds"]))
    batch_figures = results["batch"]
    print("%d 1080p PNG captures: %d threads %.2f s, one %.2f s: %.1fx (goal: at least 12x on 15 cores)"
          % (BATCH_FILES, cores, every, one, one / every))
    print("  time on the cores: %.2f s on one thread, %.2f s on %d (and %.2f s runnable but waiting for a core): "
          "%.1fx if each thread had a core of its own" % (
              batch_figures["one_core_cpu_seconds"], batch_figures["cpu_seconds"], cores,
              batch_figures["waiting_seconds"],
              cores * batch_figures["one_core_cpu_seconds"] / batch_figures["cpu_seconds"]))
    print("  the batch in %d separate one-thread processes, a %dth each: %.2f s: %.1fx" % (
        cores, cores, batch_figures["separate_processes_seconds"],
        one / batch_figures["separate_processes_seconds"]))
    print("  zlib's inflate alone, CPU time per process: %.2f s in one, %.2f s in each of %d at once: every "
          "core runs it %.2fx slower, a ceiling of %.1fx" % (
              batch_figures["inflate_one_cpu_seconds"], batch_figures["inflate_all_cpu_seconds"], cores,
              batch_figures["inflate_all_cpu_seconds"] / batch_figures["inflate_one_cpu_seconds"],
              cores * batch_figures["inflate_one_cpu_seconds"] / batch_figures["inflate_all_cpu_seconds"]))
    if "baseline" in results:
        baseline = results["baseline"]
        print("the same batch against %s's truckcast-read, side by side: one thread %.2f s against %.2f s (%.2fx), "
              "%d threads %.2f s against %.2f s (%.2fx)" % (
                  baseline["build"], baseline["this_one_core_seconds"], baseline["one_core_seconds"],
                  baseline["this_one_core_seconds"] / baseline["one_core_seconds"], cores,
                  baseline["this_all_cores_seconds"], baseline["all_cores_seconds"],
                  baseline["this_all_cores_seconds"] / baseline["all_cores_seconds"]))
    print("load average (1, 5, 15 min) before: %s, after: %s" % tuple(
        ", ".join("%.1f" % value for value in load) for load in results["load_average"]))


if __name__ == "__main__":
    main()
