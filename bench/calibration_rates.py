#!/usr/bin/python3
# How the model read's calibration holds where the exact read refuses few frames, or covered ones first: the
# default scene's frames (truckcast-sim --png, 1920x1080) encoded as players record (x264 CBR 50 and 20
# Mbit/s, VP9), as they are and with the arrow cursor over the cells of the first frames (so that the first
# refusals are covered frames). Prints one row per recording: lines read right, wrong, refused, and what the
# calibrations said; given a second build, each recording is read by both, side by side.
# Usage: bench/calibration_rates.py [BUILD_DIR] [FRAMES] [OTHER_BUILD_DIR]
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

from captures import draw_cursor, ffmpeg, height, records, scene_frames, width

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 300
readers = [os.path.join(build, "reader", "truckcast-read")]
if len(sys.argv) > 3:
    readers.append(os.path.join(sys.argv[3], "reader", "truckcast-read"))

codecs = [
    ("x264 CBR 50M", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
                      "-bufsize", "25M", "-x264-params", "nal-hrd=cbr"]),
    ("x264 CBR 20M", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "20M", "-minrate", "20M", "-maxrate", "20M",
                      "-bufsize", "10M", "-x264-params", "nal-hrd=cbr"]),
    ("VP9 crf 31", ["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-crf", "31", "-b:v", "0", "-row-mt", "1",
                    "-deadline", "realtime", "-cpu-used", "8"]),
    ("VP9 crf 50", ["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-crf", "50", "-b:v", "0", "-row-mt", "1",
                    "-cpu-used", "5"]),
]

# name, the frames the cursor covers (tip at column 77, row 2)
covers = [("as recorded", range(0)), ("cursor over frames 0-11", range(12)), ("cursor over frames 0-39", range(40))]


def main():
    work = tempfile.mkdtemp(prefix="truckcast-calibration-rates-")
    try:
        clean, lines = scene_frames(build, work, frames)
        print("| recording | codec | build | read right | uncovered read right | wrong | refused | calibrations |")
        print("|---|---|---|---|---|---|---|---|")
        for name, covered in covers:
            source = numpy.array(clean)
            for frame in covered:
                draw_cursor(source[frame], 77, 2)
            path = os.path.join(work, "source.rgb")
            source.tofile(path)
            for codec, arguments in codecs:
                video = os.path.join(work, "capture.mkv")
                subprocess.run(ffmpeg + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}",
                                         "-framerate", "60", "-i", path] + arguments + [video], check=True)
                for build_index, read in enumerate(readers):
                    result = subprocess.run([read, "--no-progress", video], capture_output=True, text=True)
                    got = records(result.stdout)
                    painted = right = wrong = uncovered = uncovered_right = 0
                    for index, (record, line) in enumerate(zip(got, lines)):
                        if line is None:
                            continue
                        painted += 1
                        uncovered += index not in covered
                        if record["status"] not in ("marker", "detection"):
                            continue
                        if record["line"] == line:
                            right += 1
                            uncovered_right += index not in covered
                        else:
                            wrong += 1
                    notes = [m.split(": ", 1)[1] for m in result.stderr.splitlines()
                             if "calibrated on" in m or "more calibrations" in m]
                    print(f"| {name} | {codec} | {'this' if build_index == 0 else 'other'} | {right} of {painted} |"
                          f" {uncovered_right} of {uncovered} | {wrong} | {painted - right - wrong} |"
                          f" {'; '.join(notes) or 'none'} |", flush=True)
        print(f"\n{frames} frames per recording; wrong: records whose line differs from the one painted")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
