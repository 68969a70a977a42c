#!/usr/bin/python3
# What truckcast-read makes of frames with something over the cells: the default scene's frames
# (truckcast-sim --png, 1920x1080) with the system's arrow cursor or a box drawn over every third frame, encoded
# lossless (FFV1) and lossy (x264 CBR 20 Mbit/s, crf 23), decoded to rgb24 and read from a pipe. Prints one row
# per overlay and codec: the covered frames read right, wrong (and the largest margin of a wrong model read),
# refused (by reason), and the uncovered frames read right. Usage: bench/overlay_rates.py [BUILD_DIR] [FRAMES]
import collections
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

from captures import draw_cursor, ffmpeg, height, records, scene_frames, width

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 48
read = os.path.join(build, "reader", "truckcast-read")


def cursor(x, y):
    return lambda frame: draw_cursor(frame, x, y)


def box(x, y, w, h, value, alpha=1.0):
    def draw(frame):
        part = frame[y:y + h, x:x + w].astype(numpy.float64)
        frame[y:y + h, x:x + w] = numpy.round(value * alpha + part * (1 - alpha)).astype(numpy.uint8)
    return draw


# name, what is drawn over every third frame
overlays = [
    ("cursor tip at 77,2", cursor(77, 2)),
    ("cursor at 0,0", cursor(0, 0)),
    ("cursor at 40,0", cursor(40, 0)),
    ("cursor at 101,5", cursor(101, 5)),
    ("cursor at 160,1", cursor(160, 1)),
    ("cursor at 170,0 (newline)", cursor(170, 0)),
    ("cursor at 77,22 (lowest rows)", cursor(77, 22)),
    ("cursor at 77,30 (below)", cursor(77, 30)),
    ("cursor at 180,0 (beside)", cursor(180, 0)),
    ("dark box over the start", box(0, 0, 40, 60, 0)),
    ("dark box over the middle", box(80, 0, 40, 60, 0)),
    ("dark box from column 152", box(152, 0, 120, 60, 0)),
    ("bright box over the start", box(0, 0, 40, 60, 255)),
    ("bright box over the middle", box(80, 0, 40, 60, 255)),
    ("bright box from column 152", box(152, 0, 120, 60, 255)),
    ("dark box over rows 2-9 of the middle", box(80, 2, 40, 8, 0)),
    ("half-transparent white box", box(60, 0, 80, 60, 255, 0.5)),
    ("half-transparent black box, rows 12+", box(60, 12, 80, 60, 0, 0.5)),
]

codecs = [
    ("FFV1", ["-c:v", "ffv1", "-pix_fmt", "bgr0"]),
    ("x264 CBR 20M", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "20M", "-minrate", "20M", "-maxrate", "20M",
                      "-bufsize", "10M", "-x264-params", "nal-hrd=cbr"]),
    ("x264 crf 23", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23"]),
]


def main():
    work = tempfile.mkdtemp(prefix="truckcast-overlay-rates-")
    try:
        clean, lines = scene_frames(build, work, frames)
        print("| overlay | codec | covered: right | wrong (largest margin) | refused | uncovered: right |")
        print("|---|---|---|---|---|---|")
        worst = 0.0
        for name, draw in overlays:
            covered = numpy.array(clean)
            for frame in range(1, len(covered), 3):
                for channel in range(3):
                    draw(covered[frame, :, :, channel])
            source = os.path.join(work, "covered.rgb")
            covered.tofile(source)
            for codec, arguments in codecs:
                video = os.path.join(work, "capture.mkv")
                subprocess.run(ffmpeg + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}",
                                         "-framerate", "30", "-i", source] + arguments + [video], check=True)
                decode = subprocess.Popen(ffmpeg + ["-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                          stdout=subprocess.PIPE)
                result = subprocess.run([read, "--no-progress", "--raw", f"{width}x{height}", "-"],
                                        stdin=decode.stdout, capture_output=True, text=True)
                decode.wait()
                got = records(result.stdout)
                tally = collections.Counter()
                refusals = collections.Counter()
                largest = None
                for frame, (record, line) in enumerate(zip(got, lines)):
                    if line is None:
                        continue
                    part = "covered" if frame % 3 == 1 else "uncovered"
                    tally[part + " lines"] += 1
                    if record["status"] not in ("marker", "detection"):
                        refusals[record.get("reason")] += part == "covered"
                        continue
                    if record["line"] == line:
                        tally[part + " right"] += 1
                    else:
                        tally[part + " wrong"] += 1
                        margin = record.get("margin", float("inf"))
                        largest = margin if largest is None else max(largest, margin)
                wrong = tally["covered wrong"] + tally["uncovered wrong"]
                if largest is not None:
                    worst = max(worst, largest)
                refused = ", ".join(f"{count} {reason}" for reason, count in sorted(refusals.items()) if count)
                print(f"| {name} | {codec} | {tally['covered right']} of {tally['covered lines']} | {wrong}"
                      f"{f' ({largest:.1f})' if largest is not None else ''} | {refused or 0} |"
                      f" {tally['uncovered right']} of {tally['uncovered lines']} |", flush=True)
        print(f"\n{frames} frames per recording, every third one covered; the largest margin of a wrong record: "
              f"{worst:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
