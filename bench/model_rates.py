#!/usr/bin/python3
# Read rates of truckcast-read on the recordings people make: the default scene's frames (truckcast-sim
# --png), rescaled and encoded with ffmpeg at the game's 60 frames per second as a recorder would, and
# read as the README reads a recording: `truckcast-read capture.mkv`.
# Prints one row per condition (lines read right, wrong, refused) and the model read's cost per frame
# beside the exact read's, both measured in this run. Usage: bench/model_rates.py [BUILD_DIR] [FRAMES]
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 300
sim = os.path.join(build, "runner", "truckcast-sim")
read = os.path.join(build, "reader", "truckcast-read")
ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
x265quiet = ["-x265-params", "log-level=error"]

# name, recorded width x height, scaler filter, codec arguments; the game at 1920x1080 (centre placement)
conditions = [
    ("1920, x264 crf 23", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "23"]),
    ("1920, x264 veryfast crf 28", 1920, 1080, "bicubic", ["-c:v", "libx264", "-preset", "veryfast", "-crf", "28"]),
    ("1920, HEVC crf 28", 1920, 1080, "bicubic", ["-c:v", "libx265", "-crf", "28"] + x265quiet),
    ("1920, x264 crf 30", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "30"]),
    ("1920, x264 crf 35", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "35"]),
    ("1440 (3/4), bicubic, crf 23", 1440, 810, "bicubic", ["-c:v", "libx264", "-crf", "23"]),
    ("1280 (2/3), area, crf 23", 1280, 720, "area", ["-c:v", "libx264", "-crf", "23"]),
    ("1280 (2/3), bilinear, crf 23", 1280, 720, "bilinear", ["-c:v", "libx264", "-crf", "23"]),
    ("1280 (2/3), bicubic, crf 23", 1280, 720, "bicubic", ["-c:v", "libx264", "-crf", "23"]),
    ("1280 (2/3), lanczos, HEVC crf 23", 1280, 720, "lanczos", ["-c:v", "libx265", "-crf", "23"] + x265quiet),
    ("2560 (4/3), bicubic, crf 23", 2560, 1440, "bicubic", ["-c:v", "libx264", "-crf", "23"]),
    ("2880 (3/2), bilinear, crf 23", 2880, 1620, "bilinear", ["-c:v", "libx264", "-crf", "23"]),
    ("3840 (2), lanczos, crf 23", 3840, 2160, "lanczos", ["-c:v", "libx264", "-crf", "23"]),
    ("960 (1/2), area, crf 23", 960, 540, "area", ["-c:v", "libx264", "-crf", "23"]),
    ("1920, x264 crf 40", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "40"]),
    ("1920, x264 crf 51", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "51"]),
]


# The same scene in a 2560x1440 game whose host places the cells at their corners, recorded at 1920.
wide_conditions = [
    ("2560 game, corner, to 1920 (3/4), bicubic, crf 23", 1920, 1080, "bicubic", ["-c:v", "libx264", "-crf", "23"]),
    ("2560 game, corner, to 1920 (3/4), lanczos, HEVC crf 28", 1920, 1080, "lanczos",
     ["-c:v", "libx265", "-crf", "28"] + x265quiet),
]


def records(text):
    return [json.loads(line) for line in text.splitlines() if line]


def main():
    work = tempfile.mkdtemp(prefix="truckcast-model-rates-")
    try:
        print("| recording | read right | wrong | refused | by the model | calibration |")
        print("|---|---|---|---|---|---|")
        rates(work, None, conditions)
        wide = os.path.join(work, "wide.json")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios", "default.json")) as f:
            scenario = json.load(f)
        scenario["screen"] = {"width": 2560, "height": 1440, "placement": "corner"}
        with open(wide, "w") as f:
            json.dump(scenario, f)
        wide_png = rates(os.path.join(work, "wide"), wide, wide_conditions)
        print(f"\n{frames} frames per recording; read right: share of the frames that carry a line; wrong: records"
              " whose line differs from the one painted")
        cost(work, wide_png)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def rates(work, scenario, table):
    """Runs the scene, encodes its frames as each row of `table` says, prints a row each; returns the PNGs."""
    subprocess.run([sim] + ([scenario] if scenario else []) + ["--frames", str(frames), "--out", work, "--png"],
                   check=True, stdout=subprocess.DEVNULL)
    png = os.path.join(work, "frames")
    truth = records(subprocess.run([read, "--no-progress", png], check=True, capture_output=True, text=True).stdout)
    lines = [r.get("line") if r["status"] in ("marker", "detection") else None for r in truth]
    painted = sum(1 for line in lines if line is not None)
    for name, width, height, flags, codec in table:
        video = os.path.join(work, "capture.mkv")
        # At the game's rate: the encoder's rate control depends on it, and so does what the exact read takes.
        subprocess.run(ffmpeg + ["-framerate", "60", "-i", os.path.join(png, "%06d.png"), "-vf",
                                 f"scale={width}:{height}:flags={flags}", "-pix_fmt", "yuv420p"] + codec + [video],
                       check=True)
        result = subprocess.run([read, "--no-progress", video], capture_output=True, text=True)
        got = records(result.stdout)
        right = wrong = model = 0
        for record, line in zip(got, lines):
            if record["status"] not in ("marker", "detection"):
                continue
            if record["line"] == line:
                right += 1
            else:
                wrong += 1
            model += record.get("method") == "model"
        # "truckcast-read: model calibrated on frames 2 to 299: at the game's size, limited range"
        messages = result.stderr.splitlines()
        found = [m.split(": ", 2)[2] for m in messages if ": model calibrated" in m]
        failed = [m.split(": ", 2)[2] for m in messages if ": no model calibrated" in m]
        calibration = found[0] if found else (f'none: "{failed[0]}"' if failed else "not needed")
        refused = painted - right - wrong
        print(f"| {name} | {100.0 * right / painted:.1f}% | {wrong} | {refused} | {model} | {calibration} |",
              flush=True)
    return png


def cost(work, png):
    """The cost per 1080p frame: the same decoded frames read from a file with the exact read alone and with
    the model, one thread, for all the frames and for the first half; the differences between the two
    lengths cancel the calibration, which is what remains of the first half's."""
    subprocess.run(ffmpeg + ["-framerate", "30", "-i", os.path.join(png, "%06d.png"), "-frames:v", "240", "-vf",
                             "scale=1920:1080:flags=bicubic", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "23",
                             os.path.join(work, "cost.mkv")], check=True)
    whole = os.path.join(work, "whole.rgb")
    half = os.path.join(work, "half.rgb")
    subprocess.run(ffmpeg + ["-i", os.path.join(work, "cost.mkv"), "-f", "rawvideo", "-pix_fmt", "rgb24", whole],
                   check=True)
    frame_bytes = 1920 * 1080 * 3
    count = os.path.getsize(whole) // frame_bytes
    with open(whole, "rb") as source, open(half, "wb") as target:
        target.write(source.read(frame_bytes * (count // 2)))

    def timed(path, extra):
        best = None
        for _ in range(5):
            start = time.perf_counter()
            run = subprocess.run([read, "--no-progress", "--raw", "1920x1080", path] + extra, capture_output=True)
            elapsed = time.perf_counter() - start
            # The exact read alone reads none of these frames, and says so with exit status 1.
            if run.returncode not in (0, 1):
                raise subprocess.CalledProcessError(run.returncode, run.args, run.stdout, run.stderr)
            best = elapsed if best is None else min(best, elapsed)
        return best

    exact_whole, exact_half = timed(whole, ["--exact-only"]), timed(half, ["--exact-only"])
    model_whole, model_half = timed(whole, []), timed(half, [])
    frames_added = count - count // 2
    exact = (exact_whole - exact_half) / frames_added
    model = (model_whole - model_half) / frames_added
    calibration = (model_half - exact_half) - (count // 2) * (model - exact)
    print(f"\nA 2560 game recorded at 1920x1080 (every frame goes to the model), x264 crf 23, {count} frames read"
          " from a file on one thread:")
    print(f"  exact read alone: {1000 * exact:.3f} ms per frame")
    print(f"  with the model:   {1000 * model:.3f} ms per frame ({model / exact:.0f} times the exact read's),"
          f" calibration {1000 * calibration:.0f} ms once")


main()
