#!/usr/bin/python3
# Read rates of truckcast-read on recordings of a game scaled by the recorder: the default scene at the
# game's resolution (truckcast-sim --png), scaled and encoded with ffmpeg at a bitrate as a recorder would,
# read from the file. Prints one row per recording: the lines read right, wrong, refused,
# and what the calibration found. Usage: bench/scaled_rates.py [BUILD_DIR] [FRAMES]
import json
import os
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 90
sim = os.path.join(build, "runner", "truckcast-sim")
read = os.path.join(build, "reader", "truckcast-read")
ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def bitrate(rate, preset="medium"):
    return ["-c:v", "libx264", "-preset", preset, "-b:v", rate, "-maxrate", rate, "-bufsize", rate]


# name, the game's width x height and placement, the recording's width x height, scaler, codec
recordings = [
    ("2560x1440 game to 1920x1080, bicubic, 12 Mbit/s ultrafast", 2560, 1440, "centre", 1920, 1080, "bicubic",
     bitrate("12M", "ultrafast")),
    ("2560x1440 game to 1920x1080, fast bilinear, 12 Mbit/s veryfast", 2560, 1440, "centre", 1920, 1080,
     "fast_bilinear", bitrate("12M", "veryfast")),
    ("3440x1440 game to 2560x1080, bicubic, 12 Mbit/s ultrafast", 3440, 1440, "centre", 2560, 1080, "bicubic",
     bitrate("12M", "ultrafast")),
    ("3440x1440 game to 2560x1080, fast bilinear, 12 Mbit/s veryfast", 3440, 1440, "centre", 2560, 1080,
     "fast_bilinear", bitrate("12M", "veryfast")),
    ("2560x1440 game to 1920x1080, bicubic, 12 Mbit/s", 2560, 1440, "centre", 1920, 1080, "bicubic", bitrate("12M")),
    ("2560x1440 game to 1920x1080, bilinear, 12 Mbit/s", 2560, 1440, "centre", 1920, 1080, "bilinear",
     bitrate("12M")),
    ("2560x1440 game, corner, to 1920x1080, lanczos, 12 Mbit/s", 2560, 1440, "corner", 1920, 1080, "lanczos",
     bitrate("12M")),
    ("3440x1440 game to 2560x1080, bicubic, 12 Mbit/s", 3440, 1440, "centre", 2560, 1080, "bicubic",
     bitrate("12M")),
    ("3440x1440 game to 2560x1080, area, 12 Mbit/s", 3440, 1440, "centre", 2560, 1080, "area", bitrate("12M")),
]


def records(text):
    return [json.loads(line) for line in text.splitlines() if line]


def main():
    work = tempfile.mkdtemp(prefix="truckcast-scaled-rates-")
    try:
        with open(os.path.join(root, "scenarios", "default.json")) as f:
            base = json.load(f)
        print("| recording | read right | wrong | refused | calibration |")
        print("|---|---|---|---|---|")
        games = {}
        for name, gw, gh, placement, width, height, flags, codec in recordings:
            key = (gw, gh, placement)
            if key not in games:
                out = os.path.join(work, "%dx%d-%s" % key)
                scenario = dict(base, screen={"width": gw, "height": gh, "placement": placement})
                path = out + ".json"
                with open(path, "w") as f:
                    json.dump(scenario, f)
                subprocess.run([sim, path, "--frames", str(frames), "--out", out, "--png"], check=True,
                               stdout=subprocess.DEVNULL)
                png = os.path.join(out, "frames")
                truth = records(subprocess.run([read, "--no-progress", png], check=True, capture_output=True,
                                               text=True).stdout)
                games[key] = (png, [r.get("line") if r["status"] in ("marker", "detection") else None
                                    for r in truth])
            png, lines = games[key]
            video = os.path.join(work, "capture.mp4")
            subprocess.run(ffmpeg + ["-framerate", "60", "-i", os.path.join(png, "%06d.png"), "-vf",
                                     f"scale={width}:{height}:flags={flags}", "-pix_fmt", "yuv420p"] + codec +
                           [video], check=True)
            # The reader opens the video itself, as a user runs it: the luma plane of limited-range yuv420p.
            result = subprocess.run([read, "--no-progress", video], capture_output=True, text=True)
            got = records(result.stdout)
            painted = sum(1 for line in lines if line is not None)
            right = wrong = 0
            for record, line in zip(got, lines):
                if line is None or record["status"] not in ("marker", "detection"):
                    continue
                right += record["line"] == line
                wrong += record["line"] != line
            found = [l.split(": ", 1)[1] for l in result.stderr.splitlines() if "calibrated on" in l]
            print(f"| {name} | {right} of {painted} ({100.0 * right / painted:.1f}%) | {wrong} | "
                  f"{painted - right - wrong} | {'; '.join(found) or 'none'} |", flush=True)
        print(f"\n{frames} frames per recording at 60 frames per second, x264 at a capped bitrate (-b:v, -maxrate "
              "and -bufsize alike), yuv420p")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
