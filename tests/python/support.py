"""What the tests of the truckcast module share: a recording made by the module in the simulated host
(small frames, read back as numpy arrays through ffmpeg), scratch directories, and truckcast-read run
on the same inputs for the records to compare with. CTest sets the paths in the environment."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy

import truckcast

READ = os.environ["TRUCKCAST_READ"]
SIM = os.environ["TRUCKCAST_SIM"]
FFMPEG = os.environ.get("TRUCKCAST_FFMPEG", "")

WIDTH, HEIGHT = 480, 270

# Two trucks around the player on foot, F5 pressed in frame 2: a census every three frames from frame 10.
SCENE = {
    "name": "python tests: two trucks near the player",
    "frames": 40,
    "msPerFrame": 16,
    "startTick": 100000,
    "player": {"position": [0, 0, 10], "heading": 0},
    "vehicles": [
        {"handle": 8193, "model": "0xB12314E0", "position": [30, 40, 10], "heading": 20.7, "velocity": [3, 4, 0]},
        {"handle": 8194, "model": "0x7A61B330", "position": [-40, 30, 11], "heading": 180,
         "velocity": [0, -12.5, 0]},
    ],
    "ground": {"default": 10},
    "screen": {"width": WIDTH, "height": HEIGHT},
    "keys": [{"frame": 2, "key": "F5", "released": False, "delayMs": 80},
             {"frame": 2, "key": "F5", "released": True, "delayMs": 5}],
}


class Scratch:
    """A directory of its own for a test, removed with everything in it."""

    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix="truckcast-python-%s-" % name)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def simulated_frames(directory, frames=40):
    """Runs the module in the simulated host on SCENE; returns the directory of its PNG frames."""
    scene = os.path.join(directory, "scene.json")
    with open(scene, "w") as file:
        json.dump(SCENE, file)
    out = os.path.join(directory, "sim")
    subprocess.run([SIM, scene, "--frames", str(frames), "--png", "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(out, "frames")


def decode(pattern, width=WIDTH, height=HEIGHT, codec_arguments=()):
    """The frames of a PNG sequence or a video as an N x H x W x 3 uint8 array (ffmpeg's rgb24)."""
    if not FFMPEG:
        raise unittest.SkipTest("ffmpeg was not found when the build was configured")
    command = [FFMPEG, "-v", "error", *codec_arguments, "-i", pattern, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
    raw = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(-1, height, width, 3)


def encode(pattern, video, arguments):
    """Encodes a PNG sequence into a video with ffmpeg's `arguments` (codec, filters)."""
    if not FFMPEG:
        raise unittest.SkipTest("ffmpeg was not found when the build was configured")
    subprocess.run([FFMPEG, "-v", "error", "-y", "-framerate", "60", "-i", pattern, *arguments, video], check=True)


def read_cli(*arguments):
    """truckcast-read's JSON Lines records for the arguments, with its exit status and standard error."""
    completed = subprocess.run([READ, "--no-progress", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    return [json.loads(line) for line in completed.stdout.splitlines()], completed.returncode, completed.stderr


class RecordingCase(unittest.TestCase):
    """A test case with the simulated recording at hand: `frames` (N x H x W x 3, rgb) and `pngs` (their
    directory), made once for the class."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch(cls.__name__)
        cls.pngs = simulated_frames(cls.scratch.path)
        cls.frames = decode(os.path.join(cls.pngs, "%06d.png"))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.remove()

    def frame_with(self, status):
        """The index of the first frame whose record has this status."""
        for index, frame in enumerate(self.frames):
            if truckcast.read_frame(frame)["status"] == status:
                return index
        self.fail("the simulated recording has no %s frame" % status)


def pathlib_path(path):
    import pathlib
    return pathlib.Path(path)
