# What the benchmarks that draw over the default scene share: its frames as truckcast-sim --png paints them
# (1920x1080), the lines painted in them as the exact read reads the PNGs, the system's arrow cursor, and
# the records of a truckcast-read run. Imported by bench/overlay_rates.py and bench/calibration_rates.py.
import json
import os
import subprocess

import numpy

ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
width, height = 1920, 1080

# The arrow cursor, 12 by 19 pixels: B black outline, W white fill, . the scene.
arrow = ["B...........", "BB..........", "BWB.........", "BWWB........", "BWWWB.......", "BWWWWB......",
         "BWWWWWB.....", "BWWWWWWB....", "BWWWWWWWB...", "BWWWWWWWWB..", "BWWWWWWWWWB.", "BWWWWWWWWWWB",
         "BWWWWWWBBBBB", "BWWWBWWB....", "BWWBBWWB....", "BWB..BWWB...", "BB...BWWB...", "B.....BWWB..",
         "......BBB..."]


def records(text):
    return [json.loads(line) for line in text.splitlines() if line]


def draw_cursor(frame, x, y):
    """Draws the arrow with its tip at column x, row y into one frame (rows, columns[, channels])."""
    for row, text in enumerate(arrow):
        for column, c in enumerate(text):
            if c != "." and 0 <= x + column < frame.shape[1] and 0 <= y + row < frame.shape[0]:
                frame[y + row, x + column] = 255 if c == "W" else 0


def scene_frames(build, work, frames):
    """The default scene's first `frames` frames as an array (frame, row, column, RGB), and per frame the
    line painted in it (None where none is)."""
    sim = os.path.join(build, "runner", "truckcast-sim")
    read = os.path.join(build, "reader", "truckcast-read")
    subprocess.run([sim, "--frames", str(frames), "--out", work, "--png"], check=True, stdout=subprocess.DEVNULL)
    png = os.path.join(work, "frames")
    truth = records(subprocess.run([read, "--no-progress", png], check=True, capture_output=True, text=True).stdout)
    lines = [r.get("line") if r["status"] in ("marker", "detection") else None for r in truth]
    raw = subprocess.run(ffmpeg + ["-i", os.path.join(png, "%06d.png"), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(-1, height, width, 3), lines
