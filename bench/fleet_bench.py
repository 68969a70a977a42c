"""Fleet benchmark: truckcast.export_datasets of 16 1080p H.264 recordings on a local Dask cluster of 4
worker processes against 1, a second run of the finished fleet against the first, and the peak resident
size of a lossy 1080p export (truckcast-read --dataset and export_dataset) beside a plain read's, at two
lengths (alone with --memory). Run by bench/run with /usr/bin/python3 (Debian's Dask); prints the figures,
or JSON with --json."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
# "One per core" as the export means it: the cores this process may run on (taskset, a batch system's mask).
CORES = len(os.sched_getaffinity(0))
H264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"]


def run(command, **options):
    completed = subprocess.run(command, **options)
    if completed.returncode != 0:
        sys.exit("fleet_bench: %s failed with exit status %d" % (" ".join(command), completed.returncode))
    return completed


def simulated_frames(build, data, frames):
    """PNG frames of the built-in scene at 1920x1080, made once."""
    out = os.path.join(data, "fleet-sim-1080p")
    if not os.path.exists(os.path.join(out, "complete")):
        with open(os.path.join(ROOT, "scenarios", "default.json")) as file:
            scenario = json.load(file)
        scenario["screen"] = dict(scenario.get("screen", {}), width=1920, height=1080)
        scenario["frames"] = frames
        path = out + ".json"
        with open(path, "w") as file:
            json.dump(scenario, file)
        run([os.path.join(build, "runner", "truckcast-sim"), path, "--png", "--out", out], stdout=subprocess.DEVNULL)
        open(os.path.join(out, "complete"), "w").close()
    return os.path.join(out, "frames")


def encoded(frames, path, loops):
    if not os.path.exists(path):
        run(FFMPEG + ["-stream_loop", str(loops - 1), "-framerate", "60", "-i", os.path.join(frames, "%06d.png")]
            + H264 + [path + ".part.mkv"])
        os.rename(path + ".part.mkv", path)
    return path


def peak_megabytes(command, env=None):
    """The peak resident size of a child process, from wait4(2)."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit("fleet_bench: %s failed with status %d" % (" ".join(command), status))
    return usage.ru_maxrss / 1024


def memory(build, data, short, long):
    read = os.path.join(build, "reader", "truckcast-read")
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = os.path.join(data, "fleet-memory-dataset")
    figures = {}
    for label, video in (("short", short), ("long", long)):
        for threads in (1, CORES):
            shutil.rmtree(out, ignore_errors=True)
            figures["%s_read_%d" % (label, threads)] = peak_megabytes(
                [read, "--no-progress", "--threads", str(threads), video, "-o", os.devnull])
            figures["%s_cli_%d" % (label, threads)] = peak_megabytes(
                [read, "--no-progress", "--threads", str(threads), video, "--dataset", out, "--image-format", "jpg"])
            shutil.rmtree(out, ignore_errors=True)
            figures["%s_python_%d" % (label, threads)] = peak_megabytes(
                ["/usr/bin/python3", "-c", "import sys, truckcast; truckcast.export_dataset(sys.argv[1], sys.argv[2], "
                 "image_format='jpg', threads=int(sys.argv[3]))", video, out, str(threads)], env=environment)
    shutil.rmtree(out, ignore_errors=True)
    return figures


def worker_cpu_seconds(client):
    """The CPU time the cluster's worker processes have used, all told."""
    def used():
        import resource
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime
    return sum(client.run(used).values())


def fleet_seconds(truckcast, client, recordings, directory):
    """Wall time of the export and the CPU time its workers spent on it."""
    shutil.rmtree(directory, ignore_errors=True)
    cpu = worker_cpu_seconds(client)
    start = time.perf_counter()
    summary = truckcast.export_datasets(recordings, directory, client=client, image_format="jpg", progress=False)
    elapsed = time.perf_counter() - start
    summary["cpuSeconds"] = worker_cpu_seconds(client) - cpu
    if summary["shardsFailed"] or len(summary["shardsExported"]) != len(recordings):
        sys.exit("fleet_bench: the fleet was not exported whole: %r" % summary)
    return elapsed, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build directory (bench/run's build/bench)")
    parser.add_argument("--quick", action="store_true", help="a smoke run: fewer and shorter recordings")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    parser.add_argument("--memory", action="store_true", help="the peak resident sizes alone, as a table")
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(options.build, "python"))

    data = os.path.join(options.build, "bench", "data")
    os.makedirs(data, exist_ok=True)
    frames = simulated_frames(options.build, data, 150)
    if options.memory:
        short = encoded(frames, os.path.join(data, "fleet-1080p-600.mkv"), 4)
        long = short if options.quick else encoded(frames, os.path.join(data, "fleet-1080p-2400.mkv"), 16)
        figures = memory(options.build, data, short, long)
        if options.json:
            print(json.dumps(figures))
            return
        print("peak resident size, MB: %-12s %6s %6s %6s" % ("", "read", "CLI", "Python"))
        for label, length in (("short", 600), ("long", 600 if options.quick else 2400)):
            for threads in (1, CORES):
                print("%5d frames, %2d thread%s %14s %6.0f %6.0f %6.0f" % (
                    length, threads, " " if threads == 1 else "s", "", figures["%s_read_%d" % (label, threads)],
                    figures["%s_cli_%d" % (label, threads)], figures["%s_python_%d" % (label, threads)]))
        return
    import truckcast
    from distributed import Client, LocalCluster
    count = 4 if options.quick else 16
    recording = encoded(frames, os.path.join(data, "fleet-1080p-300.mkv"), 2)
    # copies, not links: each recording a file of its own, as a user's sessions are
    recordings = []
    for index in range(count):
        path = os.path.join(data, "fleet-recordings", "session%02d.mkv" % index)
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copy(recording, path)
        recordings.append(path)

    results = {"recordings": count, "frames_per_recording": 300, "load_average": os.getloadavg()}
    timings = {}
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0") as cluster, \
                Client(cluster) as client:
            directory = os.path.join(data, "fleet-%d-workers" % workers)
            timings[workers], summary = fleet_seconds(truckcast, client, recordings, directory)
            results["cpu_seconds_%d_workers" % workers] = summary["cpuSeconds"]
            if workers == 4:
                start = time.perf_counter()
                again = truckcast.export_datasets(recordings, directory, client=client, image_format="jpg",
                                                  progress=False)
                results["second_run_seconds"] = time.perf_counter() - start
                if len(again["shardsKept"]) != count:
                    sys.exit("fleet_bench: the second run redid shards: %r" % again["shardsExported"])
    results["one_worker_seconds"], results["four_workers_seconds"] = timings[1], timings[4]
    results["images"] = summary["exported"]

    short = encoded(frames, os.path.join(data, "fleet-1080p-600.mkv"), 4)
    long = short if options.quick else encoded(frames, os.path.join(data, "fleet-1080p-2400.mkv"), 16)
    results["memory"] = memory(options.build, data, short, long)
    results["memory_frames"] = [600, 600 if options.quick else 2400]
    results["cores"] = results["usable_cores"] = CORES

    if options.json:
        print(json.dumps(results))
        return
    print("load average at the start: %.1f on %d usable cores" % (results["load_average"][0], results["usable_cores"]))
    print("%d recordings, 4 workers against 1: %.1f s against %.1f s: %.2fx" % (results["recordings"],
        results["four_workers_seconds"], results["one_worker_seconds"],
        results["one_worker_seconds"] / results["four_workers_seconds"]))
    print("second run of the finished fleet against the first: %.3f s against %.1f s: %.0fx faster" % (
        results["second_run_seconds"], results["four_workers_seconds"],
        results["four_workers_seconds"] / results["second_run_seconds"]))
    print(json.dumps(results["memory"], indent=1))


if __name__ == "__main__":
    main()
