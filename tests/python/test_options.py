"""Python's calls and truckcast-read take the same options, checked by one model (reader/options.h): every
option of the command line has its keyword, or something that stands for it, and a bad value gets the same
refusal from both, the option named in each one's words."""
import math
import os
import re
import subprocess
import unittest

import numpy

import support
import truckcast

READS = ("read", "censuses", "export_dataset")
EVERY = READS + ("read_frame", "Recording")
EXPORT = ("export_dataset",)

# What stands in Python for each option of truckcast-read: (its keyword, the calls that take it), or
# (None, why there is none).
COUNTERPARTS = {
    "--output": (None, "the calls return the records"),
    "--format": ("labels", EXPORT),
    "--censuses": (None, "the call censuses() instead of read()"),
    "--raw": ("raw", READS),
    "--pixel-format": ("pixel_format", READS),
    "--origin": ("origin", EVERY),
    "--search": ("search", EVERY),
    "--threads": ("threads", READS),
    "--stream": ("stream", READS),
    "--no-progress": (None, "Python shows no progress bar"),
    "--dataset": ("directory", EXPORT),
    "--image-format": ("image_format", EXPORT),
    "--quality": ("quality", EXPORT),
    "--band": ("band", EXPORT),
    "--overwrite": ("overwrite", EXPORT),
    "--keep-suspect": ("keep_suspect", EXPORT),
    "--exact-only": ("exact_only", EVERY),
    "--min-margin": ("min_margin", EVERY),
    "--shard": (None, "export_datasets() names a shard after its recording"),
    "--index": (None, "export_datasets() rebuilds the index after its shards"),
}
KEYWORDS = {keyword: option for option, (keyword, _) in COUNTERPARTS.items() if keyword}
# The phrases that say how to give an option, in each one's words.
EXAMPLES = {"give_raw": ("--raw WIDTHxHEIGHT", "raw=(width, height)"),
            "give_jpg": ("--image-format jpg", 'image_format="jpg"')}


def cli_refusal(arguments):
    completed = subprocess.run([support.READ, "--no-progress", *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    assert completed.returncode == 2, (arguments, completed.returncode, completed.stderr)
    first = completed.stderr.splitlines()[0]
    assert first.startswith("truckcast-read: "), first
    return first[len("truckcast-read: "):]


class Options(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch("options")
        self.directory = self.scratch.file("never")
        self.frame = numpy.zeros((8, 8, 3), numpy.uint8)

    def tearDown(self):
        self.assertFalse(os.path.exists(self.directory), "a refused export created its directory")
        self.scratch.remove()

    def call(self, name, options):
        """Calls `name` with `options` on an input that is never opened: the options are refused first."""
        if name == "export_dataset":
            options = {"directory": self.directory, **options}
            return truckcast.export_dataset("a.png", **options)
        if name == "read_frame":
            return truckcast.read_frame(self.frame, **options)
        if name == "Recording":
            return truckcast.Recording(**options)
        return list(getattr(truckcast, name)("a.png", **options))

    def test_every_option_of_the_command_line_has_its_counterpart(self):
        help_text = subprocess.run([support.READ, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
        listed = set(re.findall(r"^  (?:-\w, )?(--[a-z-]+)", help_text, re.M)) - {"--help", "--version"}
        self.assertEqual(listed, set(COUNTERPARTS))
        for option, (keyword, calls) in COUNTERPARTS.items():
            if keyword is None:
                continue
            for call in calls:
                # A keyword that the call took gets the model's refusal of the fault beside it, not a TypeError.
                valid = {"labels": "csv", "raw": (8, 8), "pixel_format": "bgra", "origin": (1, 2), "search": True,
                         "threads": 2, "stream": 0, "directory": self.directory, "image_format": "jpg",
                         "quality": 80, "band": "crop", "overwrite": True, "keep_suspect": True, "exact_only": True,
                         "min_margin": 30}[keyword]
                fault, said = ({"min_margin": 1}, "min_margin must be") if keyword == "origin" else \
                    ({"origin": (-1, 0)}, "origin (-1, 0): each coordinate")
                with self.subTest(option=option, call=call):
                    with self.assertRaises(ValueError) as raised:
                        self.call(call, {keyword: valid, **fault})
                    self.assertIn(said, str(raised.exception))

    def test_a_default_the_signature_shows_may_be_passed_on(self):
        # A wrapper that forwards every keyword at its shown default has asked for nothing: the fault
        # checked after it is the one refused, not the default.
        for call in ("read", "censuses", "export_dataset"):
            with self.subTest(call=call):
                with self.assertRaises(ValueError) as raised:
                    self.call(call, {"pixel_format": "rgb24", "min_margin": 1})
                self.assertIn("min_margin must be", str(raised.exception))
        with self.assertRaises(ValueError) as raised:
            self.call("read", {"pixel_format": "bgra", "min_margin": 1})
        self.assertIn("pixel_format applies to raw frames only", str(raised.exception))

    def test_a_bad_value_gets_the_same_refusal_from_both(self):
        # (call, the command line's arguments, the keywords, the refusal with {keyword} for an option's
        # name, and, where the two write it differently, the value as each writes it)
        cases = [
            ("read", "--threads 0", {"threads": 0}, "{threads} must be a whole number from 1 to 1024, not 0"),
            ("censuses", "--threads 1025", {"threads": 1025}, "{threads} must be a whole number from 1 to 1024, not 1025"),
            ("read", "--threads 99999999999999999999", {"threads": 99999999999999999999},
             "{threads} must be a whole number from 1 to 1024, not 99999999999999999999"),
            ("read", "--stream -1", {"stream": -1}, "{stream} must be a whole number from 0 to 1048576, not -1"),
            ("read", "--raw 8x8 --stream 1", {"raw": (8, 8), "stream": 1},
             "{stream} applies to video files, not to raw frames"),
            ("read", "--raw 0x10", {"raw": (0, 10)}, "{raw} {value}: each side must be a whole number from 1 to 65536",
             ("0x10", "(0, 10)")),
            ("read", "--origin -1,0", {"origin": (-1, 0)},
             "{origin} {value}: each coordinate must be a whole number from 0 to 65536", ("-1,0", "(-1, 0)")),
            ("read_frame", "--origin 0,65537", {"origin": (0, 65537)},
             "{origin} {value}: each coordinate must be a whole number from 0 to 65536", ("0,65537", "(0, 65537)")),
            ("read", "--pixel-format bgra", {"pixel_format": "bgra"},
             "{pixel_format} applies to raw frames only: give {give_raw}"),
            ("read", "--raw 8x8 --pixel-format yuv420p", {"raw": (8, 8), "pixel_format": "yuv420p"},
             '{pixel_format} must be rgb24, bgr24, rgba or bgra, not "yuv420p"'),
            ("read", "--min-margin 19.5", {"min_margin": 19.5},
             "{min_margin} must be a number of at least 20 (the default), not 19.5"),
            ("Recording", "--min-margin nan", {"min_margin": math.nan},
             "{min_margin} must be a number of at least 20 (the default), not nan"),
            ("read_frame", "--min-margin inf", {"min_margin": math.inf},
             "{min_margin} must be a number of at least 20 (the default), not inf"),
            ("Recording", "--exact-only --min-margin 30", {"exact_only": True, "min_margin": 30},
             "{min_margin} applies to the model read, which {exact_only} turns off"),
            ("export_dataset", "--format xml", {"labels": "xml"}, '{labels} must be jsonl or csv, not "xml"'),
            ("export_dataset", "--image-format gif", {"image_format": "gif"},
             '{image_format} must be png or jpg, not "gif"'),
            ("export_dataset", "--quality 80", {"quality": 80}, "{quality} applies to JPEG images: give {give_jpg}"),
            ("export_dataset", "--image-format jpg --quality 0", {"image_format": "jpg", "quality": 0},
             "{quality} must be a whole number from 1 to 100, not 0"),
            ("export_dataset", "--band blur", {"band": "blur"}, '{band} must be fill, crop or keep, not "blur"'),
            # of two faults, both name the same
            ("export_dataset", "--threads 0 --format xml", {"threads": 0, "labels": "xml"},
             '{labels} must be jsonl or csv, not "xml"'),
        ]
        for call, arguments, keywords, refusal, *written in cases:
            with self.subTest(arguments):
                words = {name: (option, name) for name, option in KEYWORDS.items()}
                words.update(EXAMPLES)
                if written:
                    words["value"] = written[0]
                cli = {name: pair[0] for name, pair in words.items()}
                python = {name: pair[1] for name, pair in words.items()}
                arguments = arguments.split() + (["--dataset", self.directory] if call == "export_dataset" else [])
                self.assertEqual(cli_refusal(arguments + ["a.png"]), refusal.format(**cli))
                with self.assertRaises(ValueError) as raised:
                    self.call(call, keywords)
                self.assertEqual(str(raised.exception), refusal.format(**python))


if __name__ == "__main__":
    unittest.main()
