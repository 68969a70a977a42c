"""The calls speak Python: a wrong argument is the TypeError Python's own functions raise, naming it; read
and export_dataset take their inputs alike; threads= reaches every pool the CLI's --threads does; what the
library has to say comes as a UserWarning, never as a line on standard error in the CLI's name."""
import contextlib
import json
import os
import tempfile
import threading
import unittest
import warnings

import numpy

import support
import truckcast


@contextlib.contextmanager
def standard_error():
    """What the process writes to file descriptor 2 meanwhile, in a list that is filled at the end."""
    written = []
    with tempfile.TemporaryFile() as capture:
        saved = os.dup(2)
        os.dup2(capture.fileno(), 2)
        try:
            yield written
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            capture.seek(0)
            written.append(capture.read().decode("utf-8", "replace"))


def task_count():
    return len(os.listdir("/proc/self/task"))


class Arguments(support.RecordingCase):
    def test_a_wrong_argument_is_a_type_error_that_names_it(self):
        frame, directory = self.frames[0], self.scratch.file("never")
        cases = [
            (truckcast.read, (self.pngs,), {"thread": 2},
             "read() got an unexpected keyword argument 'thread'; did you mean 'threads'?"),
            (truckcast.censuses, (self.pngs,), {"exactonly": True}, "did you mean 'exact_only'?"),
            (truckcast.export_dataset, (self.pngs, directory), {"overwirte": True},
             "export_dataset() got an unexpected keyword argument 'overwirte'; did you mean 'overwrite'?"),
            (truckcast.export_dataset, (self.pngs, directory), {"image_fromat": "jpg"}, "did you mean 'image_format'?"),
            (truckcast.read_frame, (frame,), {"orign": (0, 0)}, "did you mean 'origin'?"),
            (truckcast.Recording, (), {"chanels": "bgr"}, "Recording() got an unexpected keyword argument 'chanels'"),
            (truckcast.Recording().push, (), {"arr": frame}, "Recording.push() got an unexpected keyword argument"),
            (truckcast.export_dataset, (self.pngs,), {}, "export_dataset() missing required argument 'directory'"),
            (truckcast.export_dataset, (self.pngs, directory, "png"), {}, "takes 2 positional arguments but 3 were"),
            (truckcast.export_dataset, (self.pngs, directory), {"inputs": self.pngs}, "multiple values for argument "
                                                                                       "'inputs'"),
            (truckcast.Recording, ("bgr",), {}, "Recording() takes no positional arguments but 1 was given"),
            (truckcast.Recording().push, (), {}, "Recording.push() missing required argument 'array'"),
            (truckcast.read, (self.pngs,), {"pixel_format": 24}, "read(): pixel_format must be a str, not 24"),
            (truckcast.export_dataset, (self.pngs, directory), {"band": None}, "band must be a str, not None"),
            (truckcast.export_dataset, (self.pngs, 7), {}, "directory is a path (str, bytes or os.PathLike), not int"),
        ]
        for call, positional, keywords, text in cases:
            with self.subTest(text):
                with self.assertRaises(TypeError) as raised:
                    call(*positional, **keywords)
                self.assertIn(text, str(raised.exception))
                self.assertNotIn("incompatible function arguments", str(raised.exception))
        self.assertFalse(os.path.exists(directory))
        with self.assertRaises(TypeError) as raised:
            truckcast.read(self.pngs, colour=1)
        self.assertEqual(str(raised.exception), "read() got an unexpected keyword argument 'colour'")  # none close

    def test_read_and_export_dataset_take_inputs_alike(self):
        files = [os.path.join(self.pngs, name) for name in sorted(os.listdir(self.pngs))]
        expected = list(truckcast.read(*files))
        exported = truckcast.export_dataset(files, self.scratch.file("alike"))["exported"]
        cases = [
            ("a list", (files,)),
            ("a tuple", (tuple(files),)),
            ("a generator", ((path for path in files),)),
            ("a list and paths", (files[:10], *files[10:])),
            ("path-like paths in a list", ([support.pathlib_path(path) for path in files],)),
        ]
        for name, inputs in cases:
            with self.subTest(name):
                self.assertEqual(list(truckcast.read(*inputs)), expected)
        for name, inputs in [("a list", files), ("a tuple", tuple(files)), ("a directory", self.pngs),
                             ("a path-like directory", support.pathlib_path(self.pngs))]:
            with self.subTest(name):
                summary = truckcast.export_dataset(inputs, self.scratch.file("alike"), overwrite=True)
                self.assertEqual(summary["exported"], exported)
        for call in (lambda inputs: truckcast.read(inputs),
                     lambda inputs: truckcast.export_dataset(inputs, self.scratch.file("never"))):
            for inputs, text in [([], "give at least one input"), ([files[0], 7], "holds paths (str, bytes or "
                                                                                  "os.PathLike), not int"),
                                 ([[files[0]]], "not list"), (7, "or a list of paths, not int")]:
                with self.subTest(inputs=inputs):
                    with self.assertRaises(TypeError) as raised:
                        call(inputs)
                    self.assertIn(text, str(raised.exception))

    def test_threads_reach_the_image_encoders(self):
        # threads=1: the PNG files are decoded on the calling thread and the images encoded on one more, as
        # truckcast-read --threads 1 does; the encoders once took one per core whatever threads said.
        most = [0]
        done = threading.Event()

        def watch():
            while not done.is_set():
                most[0] = max(most[0], task_count())
                done.wait(0.0005)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            before = task_count()
            summary = truckcast.export_dataset(self.pngs, self.scratch.file("one-thread"), threads=1)
        finally:
            done.set()
            watcher.join()
        self.assertGreater(summary["exported"], 5)
        self.assertEqual(most[0] - before, 1, "threads beyond the caller's during export_dataset(threads=1)")


class Warnings(support.RecordingCase):
    def wrong_size_raw(self):
        """The simulated frames as raw rgb24, and the size read swapped, so that no frame after the first
        carries the channel."""
        raw = self.scratch.file("frames.rgb")
        self.frames.tofile(raw)
        return raw, (support.HEIGHT, support.WIDTH)

    def test_the_librarys_messages_come_as_warnings(self):
        raw, size = self.wrong_size_raw()
        hint = r"the size 270x480 or the pixel format rgb24 may be wrong; \d+ bytes read"
        missing = self.scratch.file("missing.png")
        calls = [
            ("read, the raw size", lambda: list(truckcast.read(raw, raw=size)), hint),
            ("export, the raw size", lambda: truckcast.export_dataset(raw, self.scratch.file("raw"), raw=size), hint),
            ("export, an input recorded", lambda: truckcast.export_dataset(
                [self.pngs, missing], self.scratch.file("missing"), on_error="record"), "missing.png: cannot open"),
        ]
        for name, call, text in calls:
            with self.subTest(name):
                with standard_error() as written, self.assertWarnsRegex(UserWarning, text):
                    call()
                self.assertNotIn("truckcast-read", written[0])
        with open(self.scratch.file("raw", "summary.json")) as file:
            self.assertIn("may be wrong", " ".join(json.load(file)["warnings"]))
        # a failure that is raised is not also warned of
        with warnings.catch_warnings(record=True) as issued, standard_error() as written:
            warnings.simplefilter("always")
            with self.assertRaisesRegex(truckcast.InputError, "missing.png"):
                truckcast.export_dataset([self.pngs, missing], self.scratch.file("raised"))
        self.assertEqual([str(warning.message) for warning in issued], [])
        self.assertEqual(written[0], "")

    def test_a_run_that_carries_no_channel_says_why_in_pythons_words(self):
        raw, size = self.wrong_size_raw()
        # a capture of a window: the screen 20 rows down and 3 columns in, below a grey title bar
        window = self.scratch.file("window.rgb")
        numpy.pad(self.frames, ((0, 0), (20, 0), (3, 0), (0, 0)), constant_values=128).tofile(window)
        window_size = (support.WIDTH + 3, support.HEIGHT + 20)
        calls = [
            ("read, the raw size", lambda: list(truckcast.read(raw, raw=size)),
             ["the raw frames may not be 270x480 rgb24: give the raw= size and pixel_format="]),
            ("export, a window", lambda: truckcast.export_dataset(window, self.scratch.file("window"),
                                                                  raw=window_size),
             ["window.rgb carries the channel at ", ": give origin=(", "), or search=True"]),
            ("censuses, a window at another origin", lambda: list(truckcast.censuses(window, raw=window_size,
                                                                                     origin=(1, 1))),
             ["the screen does not start at origin=(1, 1): try search=True"]),
        ]
        for name, call, causes in calls:
            with self.subTest(name):
                with warnings.catch_warnings(record=True) as issued:
                    warnings.simplefilter("always")
                    call()
                said = [str(warning.message) for warning in issued
                        if str(warning.message).startswith("no frame carried the channel; the likeliest causes: ")]
                self.assertEqual(len(said), 1, [str(warning.message) for warning in issued])
                for cause in causes:
                    self.assertIn(cause, said[0])
                if name == "export, a window":  # at its own size: the size is not blamed
                    self.assertNotIn("may not be", said[0])
                self.assertNotIn("--", said[0])
        # found, the channel carried: no such warning
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            self.assertTrue(any(record["status"] == "marker"
                                for record in truckcast.read(window, raw=window_size, search=True)))

    def test_a_warning_made_an_error_ends_the_call(self):
        raw, size = self.wrong_size_raw()
        directory = self.scratch.file("strict")
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with self.assertRaisesRegex(UserWarning, "may be wrong"):
                list(truckcast.read(raw, raw=size))
            with self.assertRaisesRegex(UserWarning, "may be wrong"):
                truckcast.export_dataset(raw, directory, raw=size)
        self.assertEqual(os.listdir(directory), [])  # an export that was stopped leaves nothing of itself
        # and the module goes on working
        self.assertEqual(truckcast.read_frame(self.frames[0]), truckcast.read_frame(numpy.copy(self.frames[0])))


if __name__ == "__main__":
    unittest.main()
