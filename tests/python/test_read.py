"""read and censuses: the records of truckcast-read for the same inputs, streamed; an input that cannot
be read raises InputError naming it, or becomes a record."""
import os
import resource
import threading
import unittest

import numpy

import support
import truckcast


class ReadAsTheCli(support.RecordingCase):
    def inputs(self):
        """The simulated frames as PNG files, and as one raw file (with its screen 4 rows lower)."""
        names = sorted(os.listdir(self.pngs))
        raw = self.scratch.file("frames.rgb")
        numpy.pad(self.frames, ((0, 0), (4, 0), (0, 0), (0, 0)), constant_values=40).tofile(raw)
        return [os.path.join(self.pngs, name) for name in names], raw

    def test_records_equal_the_clis(self):
        files, raw = self.inputs()
        geometry = "%dx%d" % (support.WIDTH, support.HEIGHT + 4)
        cases = [
            ("a directory", [self.pngs], {}, []),
            ("files, on one thread", files[5:25], {"threads": 1}, ["--threads", "1"]),
            ("a directory and files", [self.pngs] + files[:12], {}, []),
            ("a path-like directory", [support.pathlib_path(self.pngs)], {}, []),
            ("raw frames", [raw], {"raw": (support.WIDTH, support.HEIGHT + 4), "origin": (0, 4)},
             ["--raw", geometry, "--origin", "0,4"]),
            ("raw frames searched", [raw, raw], {"raw": geometry, "search": True}, ["--raw", geometry, "--search"]),
            ("raw frames as bgr24", [raw], {"raw": geometry, "pixel_format": "bgr24", "origin": (0, 4)},
             ["--raw", geometry, "--pixel-format", "bgr24", "--origin", "0,4"]),
        ]
        for name, inputs, options, arguments in cases:
            with self.subTest(name):
                paths = [os.fspath(path) for path in inputs]
                expected, status, error = support.read_cli(*arguments, *paths)
                self.assertEqual(status, 0, error)
                self.assertEqual(list(truckcast.read(*inputs, **options)), expected)
                censuses, status, error = support.read_cli("--censuses", *arguments, *paths)
                self.assertEqual(status, 0, error)
                self.assertEqual(list(truckcast.censuses(*inputs, **options)), censuses)
                self.assertGreater(len(censuses), 3)

    def test_videos_as_the_cli(self):
        video = self.scratch.file("capture.mkv")
        support.encode(os.path.join(self.pngs, "%06d.png"), video, ["-c:v", "ffv1"])
        for inputs in ([video], [video, self.pngs]):
            with self.subTest(inputs=len(inputs)):
                expected, status, error = support.read_cli(*inputs)
                self.assertEqual(status, 0, error)
                records = list(truckcast.read(*inputs))
                self.assertEqual(records, expected)
                self.assertEqual(records[12]["time"], 0.2)  # 60 frames per second: pts and time come along
                self.assertEqual(list(truckcast.censuses(*inputs)), support.read_cli("--censuses", *inputs)[0])

    def test_screenshots_as_the_cli(self):
        """JPEG, WebP and BMP screenshots of each frame in one directory, in natural order (shot-1.bmp,
        shot-1.jpg, shot-1.webp, shot-2.bmp, ...): each reads the line of its PNG."""
        shots = self.scratch.file("shots")
        os.mkdir(shots)
        for extension, arguments in (("jpg", ["-q:v", "3"]), ("webp", ["-c:v", "libwebp", "-quality", "90"]),
                                     ("bmp", [])):
            support.encode(os.path.join(self.pngs, "%06d.png"), os.path.join(shots, "shot-%d." + extension),
                           arguments)
        expected, status, error = support.read_cli(shots)
        self.assertEqual(status, 0, error)
        records = list(truckcast.read(shots))
        self.assertEqual(records, expected)
        lines = [record.get("line") for record in truckcast.read(self.pngs)]
        self.assertEqual([record.get("line") for record in records], [line for line in lines for _ in range(3)])

    def test_a_video_below_the_games_frame_rate_warns(self):
        video = self.scratch.file("slow.mkv")
        support.encode(os.path.join(self.pngs, "%06d.png"), video, ["-r", "30", "-c:v", "ffv1"])
        with self.assertWarnsRegex(UserWarning, "slow.mkv: the video's average frame rate is 30"):
            records = list(truckcast.read(video))
        self.assertEqual(records, support.read_cli(video)[0])

    def test_an_unreadable_input_raises_after_the_records_before_it(self):
        files, _ = self.inputs()
        broken = self.scratch.file("broken.png")
        with open(files[12], "rb") as file:
            head = file.read(200)  # a PNG cut off in its rows
        with open(broken, "wb") as file:
            file.write(head)
        missing = self.scratch.file("missing.png")
        for bad in (missing, broken):
            for threads in (1, 4):
                with self.subTest(bad=os.path.basename(bad), threads=threads):
                    records = truckcast.read(*files[:12], bad, *files[12:], threads=threads)
                    got = []
                    with self.assertRaises(truckcast.InputError) as raised:
                        for record in records:
                            got.append(record)
                    self.assertEqual(got, support.read_cli(*files[:12])[0])
                    self.assertIn(bad, str(raised.exception))
                    self.assertIsInstance(raised.exception, OSError)
                    self.assertIsInstance(raised.exception, ValueError)
                    self.assertEqual(list(records), [])  # the run ended there

    def test_on_error_record_goes_on(self):
        files, _ = self.inputs()
        missing = self.scratch.file("missing.png")
        expected, status, error = support.read_cli(*files[:3], missing, *files[3:20])
        self.assertEqual(status, 1)
        got = list(truckcast.read(*files[:3], missing, *files[3:20], on_error="record"))
        self.assertEqual(got[3]["status"], "error")
        self.assertIn(missing, got[3]["detail"])
        self.assertIn(got[3]["detail"], error)
        self.assertEqual(got[:3] + got[4:], expected)
        censuses = list(truckcast.censuses(*files, missing, on_error="record"))
        self.assertEqual([census for census in censuses if "status" in census],
                         [{"status": "error", "detail": got[3]["detail"]}])

    def test_closing_ends_the_run(self):
        for threads in (1, 4):
            with self.subTest(threads=threads):
                records = truckcast.read(self.pngs, threads=threads)
                self.assertEqual(next(records)["frame"], 0)
                records.close()
                self.assertEqual(list(records), [])
                with truckcast.read(self.pngs, threads=threads) as records:
                    next(records)
                self.assertEqual(list(records), [])
                next(truckcast.read(self.pngs, threads=threads))  # dropped at once

    def test_threads_sharing_one_iterator_take_each_record_once(self):
        records = truckcast.read(self.pngs, self.pngs, self.pngs)
        taken = [[] for _ in range(4)]

        def take(slot):
            for record in records:
                taken[slot].append(record["frame"])
            records.close()

        threads = [threading.Thread(target=take, args=(slot,)) for slot in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        frames = sorted(frame for slot in taken for frame in slot)
        self.assertEqual(frames, list(range(len(frames))))
        self.assertEqual(len(frames), 3 * len(self.frames))

    def test_wrong_arguments_are_refused_clearly(self):
        cases = [
            ((), {}, TypeError, "at least one input"),
            ((7,), {}, TypeError, "not int"),
            ((self.pngs,), {"raw": (0, 10)}, ValueError, "from 1 to 65536"),
            ((self.pngs,), {"raw": "640by480"}, ValueError, "WIDTHxHEIGHT"),
            ((self.pngs,), {"raw": (640,)}, TypeError, "(width, height)"),
            ((self.pngs,), {"raw": (640, 480.0)}, TypeError, "pair of integers"),
            ((self.pngs,), {"raw": (640, 480), "pixel_format": "yuv420p"}, ValueError, "rgb24, bgr24, rgba or bgra"),
            ((self.pngs,), {"pixel_format": "bgra"}, ValueError, "raw frames only"),
            ((self.pngs,), {"threads": 0}, ValueError, "from 1 to 1024"),
            ((self.pngs,), {"threads": "4"}, TypeError, "an integer"),
            ((self.pngs,), {"on_error": "ignore"}, ValueError, '"raise" or "record"'),
            ((self.pngs,), {"origin": (-1, 0)}, ValueError, "from 0 to 65536"),
            ((self.pngs,), {"frames": 3}, TypeError, ""),
        ]
        for inputs, options, error, text in cases:
            for call in (truckcast.read, truckcast.censuses):
                with self.subTest(call=call.__name__, options=options):
                    with self.assertRaises(error) as raised:
                        call(*inputs, **options)
                    self.assertIn(text, str(raised.exception))


class Streaming(unittest.TestCase):
    """read() over a raw stream that a thread writes into a FIFO, frame by frame."""

    WIDTH, HEIGHT = 64, 16

    def setUp(self):
        self.scratch = support.Scratch("streaming")
        self.fifo = self.scratch.file("frames.fifo")
        os.mkfifo(self.fifo)
        self.written = 0

    def tearDown(self):
        self.scratch.remove()

    def write_frames(self, count, gate=None):
        frame = bytes(self.WIDTH * self.HEIGHT * 3)
        try:
            with open(self.fifo, "wb") as fifo:
                for index in range(count):
                    if gate and index == 5:
                        gate.wait(30)
                    fifo.write(frame)
                    self.written += 1
        except BrokenPipeError:
            pass  # the reader closed the run

    def start_writer(self, count, gate=None):
        writer = threading.Thread(target=self.write_frames, args=(count, gate), daemon=True)
        writer.start()
        return writer

    def test_records_come_as_the_frames_do(self):
        gate = threading.Event()
        writer = self.start_writer(400, gate)
        records = truckcast.read(self.fifo, raw=(self.WIDTH, self.HEIGHT))
        self.assertEqual(next(records)["frame"], 0)  # while the writer waits for this record
        gate.set()
        self.assertEqual(sum(1 for _ in records), 399)
        writer.join(30)

    def test_the_run_keeps_only_a_few_hundred_records_ahead(self):
        writer = self.start_writer(5000)
        records = truckcast.read(self.fifo, raw=(self.WIDTH, self.HEIGHT))
        next(records)
        writer.join(1.0)
        self.assertTrue(writer.is_alive())
        # the queue's 256 records, the frames in the FIFO's buffer and the one being handed over
        self.assertLess(self.written, 256 + 64 * 1024 // (self.WIDTH * self.HEIGHT * 3) + 4)
        records.close()

    @unittest.skipIf(os.environ.get("TRUCKCAST_ASAN"), "AddressSanitizer keeps freed memory resident")
    def test_memory_stays_flat_over_a_long_stream(self):
        frames = 100000
        writer = self.start_writer(frames)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        count = sum(1 for _ in truckcast.read(self.fifo, raw=(self.WIDTH, self.HEIGHT)))
        writer.join(30)
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        self.assertEqual(count, frames)
        self.assertLess(grown, 20 * 1024, "peak resident size grew by %d KiB over %d frames" % (grown, frames))


if __name__ == "__main__":
    unittest.main()
