"""read_frame: one frame in memory, in every layout a numpy user hands it, read as the contiguous RGB
frame reads; wrong arrays refused with TypeError or ValueError."""
import threading
import unittest

import numpy

import support
import truckcast


def luma(rgb):
    """The reader's own luma: what a grey capture of the frame holds."""
    red, green, blue = (rgb[..., channel].astype(numpy.int32) for channel in range(3))
    return ((77 * red + 150 * green + 29 * blue + 128) >> 8).astype(numpy.uint8)


def padded(frame, x, y, fill=90):
    """The frame inside a larger image whose screen starts at (x, y)."""
    height, width = frame.shape[:2]
    canvas = numpy.full((height + y + 3, width + x + 5) + frame.shape[2:], fill, numpy.uint8)
    canvas[y:y + height, x:x + width] = frame
    return canvas


class ReadFrame(support.RecordingCase):
    def setUp(self):
        self.detection = self.frames[self.frame_with("detection")]
        self.marker = self.frames[self.frame_with("marker")]

    def test_a_frame_reads_as_the_cli_reads_its_png(self):
        for status in ("marker", "detection", "no-signal"):
            index = self.frame_with(status)
            png = "%s/%06d.png" % (self.pngs, index)
            records, exit_status, _ = support.read_cli(png)
            self.assertEqual(exit_status, 1 if status == "no-signal" else 0)  # 1: no frame carried the channel
            self.assertEqual(truckcast.read_frame(self.frames[index], source=png), records[0])

    def test_every_layout_reads_the_same_record(self):
        # Only the red channel kept: its luma still shows the cells, the blue channel's would not, so a
        # layout read in the wrong channel order gives no-signal.
        rgb = self.detection * numpy.array([1, 0, 0], numpy.uint8)
        expected = truckcast.read_frame(rgb)
        self.assertEqual(expected["status"], "detection")
        self.assertEqual(truckcast.read_frame(rgb, channels="bgr")["status"], "no-signal")
        bgr = numpy.ascontiguousarray(rgb[..., ::-1])
        alpha = numpy.full(rgb.shape[:2] + (1,), 255, numpy.uint8)
        twice_as_wide = numpy.repeat(rgb, 2, axis=1)
        for name, array, channels in [
            ("rgb", rgb, "rgb"),
            ("bgr", bgr, "bgr"),
            ("rgba", numpy.concatenate([rgb, alpha], axis=2), "rgb"),
            ("bgra", numpy.concatenate([bgr, alpha], axis=2), "bgr"),
            ("bgr read through a reversed channel axis", bgr[..., ::-1], "rgb"),
            ("rgb read through a reversed channel axis", rgb[..., ::-1], "bgr"),
            ("rgb of an rgba buffer", numpy.concatenate([rgb, alpha], axis=2)[..., :3], "rgb"),
            ("every other column", twice_as_wide[:, ::2], "rgb"),
            ("rows upside down", numpy.ascontiguousarray(rgb[::-1])[::-1], "rgb"),
            ("Fortran order", numpy.asfortranarray(rgb), "rgb"),
            ("read-only", numpy.frombuffer(rgb.tobytes(), numpy.uint8).reshape(rgb.shape), "rgb"),
            ("a crop of a larger image", padded(rgb, 7, 5)[5:5 + rgb.shape[0], 7:7 + rgb.shape[1]], "rgb"),
        ]:
            with self.subTest(name):
                self.assertEqual(truckcast.read_frame(array, channels=channels), expected)
        # channels names the order of colours only: a grey frame ignores it.
        for name, array in [("grey", luma(rgb)), ("grey, H x W x 1", luma(rgb)[..., None]),
                            ("grey, every other column", numpy.repeat(luma(rgb), 2, axis=1)[:, ::2])]:
            with self.subTest(name):
                self.assertEqual(truckcast.read_frame(array, channels="bgr"), expected)

    def test_origin_and_search(self):
        expected = truckcast.read_frame(self.marker)
        canvas = padded(self.marker, 7, 5)
        self.assertEqual(truckcast.read_frame(canvas)["status"], "no-signal")
        self.assertEqual(truckcast.read_frame(canvas, origin=(7, 5)), expected)
        self.assertEqual(truckcast.read_frame(canvas, origin=[7, 5]), expected)
        self.assertEqual(truckcast.read_frame(canvas, search=True), expected)
        self.assertEqual(truckcast.read_frame(canvas, origin=(9000, 9000))["status"], "no-signal")

    def test_odd_sizes_give_records(self):
        for shape in [(1, 1), (1, 480, 4), (3, 2, 3)]:
            with self.subTest(shape=shape):
                record = truckcast.read_frame(numpy.zeros(shape, numpy.uint8))
                self.assertEqual(record["status"], "no-signal")
        top = self.detection[:1]  # one row: the cells are there, but a single sample of them
        self.assertIn(truckcast.read_frame(top)["status"], ("detection", "unreadable"))
        # views that walk the buffer backwards or not at all: read where they point, whatever they show
        frame = self.detection
        for name, view in [("mirrored", frame[:, ::-1]), ("turned round", frame[::-1, ::-1, ::-1]),
                           ("one row broadcast", numpy.broadcast_to(frame[:1], frame.shape)),
                           ("one pixel broadcast", numpy.broadcast_to(frame[:1, :1], frame.shape)),
                           ("transposed", frame.transpose(1, 0, 2))]:
            with self.subTest(name):
                self.assertIn(truckcast.read_frame(view)["status"], ("detection", "no-signal", "unreadable"))

    def test_wrong_arrays_are_refused_clearly(self):
        frame = self.detection
        cases = [
            (frame.astype(numpy.float32), TypeError, "dtype float32"),
            (frame.astype(numpy.uint16), TypeError, "dtype uint16"),
            (frame.astype(numpy.int8), TypeError, "dtype int8"),
            (frame > 128, TypeError, "dtype bool"),
            (frame.tolist(), TypeError, "got list"),
            (bytes(frame), TypeError, "got bytes"),
            (None, TypeError, "got NoneType"),
            (frame[..., :2], ValueError, "shape (270, 480, 2)"),
            (numpy.zeros((270, 480, 5), numpy.uint8), ValueError, "shape (270, 480, 5)"),
            (frame.reshape(-1), ValueError, "shape (388800,)"),
            (frame[None], ValueError, "shape (1, 270, 480, 3)"),
            (numpy.zeros((), numpy.uint8), ValueError, "shape ()"),
            (numpy.zeros((70000, 1), numpy.uint8), ValueError, "larger than 65536"),
            # no pixel to read: an empty capture is a fault of the caller's, not a frame without signal
            (numpy.zeros((0, 0, 3), numpy.uint8), ValueError, "at least one pixel, got shape (0, 0, 3)"),
            (numpy.zeros((0, 0), numpy.uint8), ValueError, "shape (0, 0)"),
            (frame[:0], ValueError, "shape (0, 480, 3)"),
            (frame[:, :0], ValueError, "shape (270, 0, 3)"),
        ]
        for array, error, text in cases:
            with self.subTest(text):
                with self.assertRaises(error) as raised:
                    truckcast.read_frame(array)
                self.assertIn(text, str(raised.exception))

    def test_wrong_options_are_refused_clearly(self):
        frame = self.detection
        cases = [
            ({"channels": "rgba"}, ValueError, 'channels must be "rgb" or "bgr"'),
            ({"channels": None}, TypeError, ""),
            ({"origin": (1,)}, TypeError, "pair of integers"),
            ({"origin": (1, 2, 3)}, TypeError, "pair of integers"),
            ({"origin": "12"}, TypeError, "pair of integers"),
            ({"origin": (1.5, 2)}, TypeError, "pair of integers"),
            ({"origin": (True, 2)}, TypeError, "pair of integers"),
            ({"origin": 7}, TypeError, "pair of integers"),
            ({"origin": (-1, 0)}, ValueError, "from 0 to 65536"),
            ({"origin": (0, 2 ** 70)}, ValueError, "from 0 to 65536"),
        ]
        for options, error, text in cases:
            with self.subTest(options=options):
                with self.assertRaises(error) as raised:
                    truckcast.read_frame(frame, **options)
                self.assertIn(text, str(raised.exception))

    def test_arguments_are_taken_as_python_takes_them(self):
        frame = self.detection
        expected = truckcast.read_frame(frame)
        self.assertEqual(truckcast.read_frame(array=frame), expected)
        self.assertEqual(truckcast.read_frame(frame, search=0, exact_only=None)["status"], "detection")
        self.assertEqual(truckcast.read_frame(frame, source="cam")["source"], "cam")
        cases = [
            ((), {}, "missing required argument 'array'"),
            ((frame, "bgr"), {}, "takes 1 positional argument but 2 were given"),
            ((frame,), {"array": frame}, "multiple values for argument 'array'"),
            ((frame,), {"chanels": "bgr"}, "unexpected keyword argument 'chanels'"),
            ((frame,), {"source": 7}, "source must be a str, not int"),
            ((frame,), {"channels": b"rgb"}, "channels must be a str, not bytes"),
            ((frame,), {"search": numpy.zeros(2)}, "truth value of an array"),
        ]
        for positional, keywords, text in cases:
            with self.subTest(text):
                with self.assertRaises((TypeError, ValueError)) as raised:
                    truckcast.read_frame(*positional, **keywords)
                self.assertIn(text, str(raised.exception))

    def test_threads_read_frames_at_once(self):
        expected = [truckcast.read_frame(frame) for frame in self.frames]
        results = [None] * 4

        def read_all(slot):
            results[slot] = [truckcast.read_frame(frame) for frame in self.frames]

        threads = [threading.Thread(target=read_all, args=(slot,)) for slot in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, [expected] * 4)


if __name__ == "__main__":
    unittest.main()
