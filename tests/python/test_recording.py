"""Recording: frames pushed one at a time give the records, censuses included, that truckcast-read gives
for a raw file of the same frames."""
import os
import threading
import unittest

import numpy

import support
import truckcast


def spoiled(frame):
    """The frame with one cell column of the line turned grey: unreadable."""
    frame = frame.copy()
    frame[:, 30] = 128
    return frame


class RecordingAsTheCli(support.RecordingCase):
    def recording(self):
        """The simulated frames with what real captures add: a repeated frame, an unreadable one in the
        middle of a census, and a few frames whose screen lies lower than the image's top."""
        frames = list(self.frames)
        detection = self.frame_with("detection")
        frames.insert(detection + 1, frames[detection])
        frames[detection + 6] = spoiled(frames[detection + 6])
        return numpy.stack(frames)

    def compare(self, frames, arguments, **options):
        path = os.path.join(self.scratch.path, "frames.rgb")
        frames.tofile(path)
        geometry = ["--raw", "%dx%d" % (frames.shape[2], frames.shape[1])]
        expected, status, error = support.read_cli(*geometry, *arguments, path)
        # the CLI exits 1 when no frame carried the channel
        carried = any(record["status"] in ("marker", "detection") for record in expected)
        self.assertEqual(status, 0 if carried else 1, error)
        censuses, status, error = support.read_cli(*geometry, "--censuses", *arguments, path)
        self.assertEqual(status, 0 if carried else 1, error)

        recording = truckcast.Recording(source=path, **options)
        records, taken = [], []
        for frame in frames:
            records += recording.push(frame)
            taken += recording.censuses()
        records += recording.finish()
        taken += recording.censuses()
        self.assertEqual(recording.frames, len(frames))
        self.assertEqual(records, expected)
        self.assertEqual(taken, censuses)
        return records, taken

    def test_frame_and_census_records_equal_the_clis(self):
        records, censuses = self.compare(self.recording(), [])
        statuses = {record["status"] for record in records}
        self.assertEqual(statuses, {"no-signal", "marker", "detection", "unreadable"})
        self.assertTrue(any(record.get("duplicate") for record in records))
        self.assertTrue(any(census.get("interrupted") for census in censuses))
        self.assertGreater(len(censuses), 5)

    def test_an_origin_and_a_search_as_the_cli(self):
        frames = numpy.stack([numpy.pad(frame, ((4, 0), (6, 0), (0, 0)), constant_values=40)
                              for frame in self.recording()])
        self.compare(frames, ["--origin", "6,4"], origin=(6, 4))
        records, _ = self.compare(frames, ["--search"], search=True)
        self.assertIn("marker", {record["status"] for record in records})

    def test_a_lossy_or_rescaled_recording_as_the_cli(self):
        # The model read calibrates on the recording's frames: their records wait, then come out together.
        for name, scale, crf in [("x264 crf 35", None, 35), ("upscaled by 3/2, crf 23", (720, 404), 23)]:
            with self.subTest(name):
                video = self.scratch.file("lossy.mkv")
                filters = ["-vf", "scale=%d:%d:flags=bicubic" % scale] if scale else []
                support.encode(os.path.join(self.pngs, "%06d.png"), video,
                               [*filters, "-c:v", "libx264", "-crf", str(crf), "-pix_fmt", "yuv420p"])
                width, height = scale or (support.WIDTH, support.HEIGHT)
                frames = support.decode(video, width, height)
                records, censuses = self.compare(frames, [])
                self.assertGreater(sum(record.get("method") == "model" for record in records), 10)
                self.assertGreater(len(censuses), 5)
                stricter, _ = self.compare(frames, ["--min-margin", "60"], min_margin=60)
                self.assertLessEqual(sum(record.get("method") == "model" and record["status"] != "unreadable"
                                         for record in stricter),
                                     sum(record.get("method") == "model" and record["status"] != "unreadable"
                                         for record in records))
                exact, _ = self.compare(frames, ["--exact-only"], exact_only=True)
                self.assertFalse(any(record.get("method") for record in exact))

    def test_records_wait_for_a_calibration_and_finish_hands_them_over(self):
        video = self.scratch.file("lossy.mkv")
        support.encode(os.path.join(self.pngs, "%06d.png"), video, ["-c:v", "libx264", "-crf", "35", "-pix_fmt",
                                                                    "yuv420p"])
        frames = support.decode(video)
        recording = truckcast.Recording()
        handed = [len(recording.push(frame)) for frame in frames[:20]]
        self.assertIn(0, handed)  # frames held back while the calibration gathers them
        rest = recording.finish()
        self.assertEqual(sum(handed) + len(rest), 20)
        self.assertEqual(truckcast.Recording(exact_only=True).push(frames[12])[0].get("method"), None)

    def test_a_finished_recording_takes_no_frame(self):
        recording = truckcast.Recording()
        self.assertEqual(len(recording.push(self.frames[0])), 1)
        self.assertEqual(recording.finish(), [])
        with self.assertRaises(ValueError):
            recording.push(self.frames[1])
        self.assertEqual(recording.frames, 1)
        self.assertEqual(recording.finish(), [])

    def test_model_options_are_checked(self):
        for options, error in [({"min_margin": 19.5}, ValueError), ({"min_margin": float("nan")}, ValueError),
                               ({"min_margin": "30"}, TypeError), ({"exact_only": True, "min_margin": 30}, ValueError)]:
            with self.subTest(options=options):
                with self.assertRaises(error):
                    truckcast.Recording(**options)
        truckcast.Recording(min_margin=35)

    def test_pushes_from_several_threads_number_every_frame_once(self):
        recording = truckcast.Recording()

        def push_all():
            for frame in self.frames:
                recording.push(frame)

        threads = [threading.Thread(target=push_all) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(recording.frames, 4 * len(self.frames))


if __name__ == "__main__":
    unittest.main()
