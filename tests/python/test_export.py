"""export_dataset: the dataset that truckcast-read --dataset writes for the same inputs, its summary as a
dict; a directory in use refused, an unreadable input raised once the export is written."""
import json
import os
import unittest

import support
import truckcast


def summary_file(directory):
    with open(os.path.join(directory, "summary.json")) as file:
        return json.load(file)


def listing(directory):
    """What an export wrote, but the command line that made it."""
    summary = summary_file(directory)
    summary.pop("commandLine")
    with open(os.path.join(directory, "labels.jsonl")) as file:
        labels = file.read()
    return summary, labels, sorted(os.listdir(os.path.join(directory, "images")))


class ExportDataset(support.RecordingCase):
    def test_the_export_equals_the_clis(self):
        for options, arguments in [({}, []), ({"band": "crop", "image_format": "jpg", "quality": 80},
                                              ["--band", "crop", "--image-format", "jpg", "--quality", "80"])]:
            with self.subTest(options=options):
                ours, theirs = self.scratch.file("ours"), self.scratch.file("theirs")
                summary = truckcast.export_dataset(self.pngs, ours, overwrite=True, **options)
                _, status, error = support.read_cli(self.pngs, "--dataset", theirs, "--overwrite", *arguments)
                self.assertEqual(status, 0, error)
                self.assertEqual(listing(ours), listing(theirs))
                self.assertEqual(summary, summary_file(ours))
                self.assertGreater(summary["exported"], 5)
                self.assertIn("truckcast.export_dataset(", summary["commandLine"][0])

    def test_suspect_censuses_are_skipped_unless_kept(self):
        # three game frames in four kept: censuses lose trucks and markers, which their neighbours show
        video = self.scratch.file("dropped.mkv")
        support.encode(os.path.join(self.pngs, "%06d.png"), video, ["-vf", "fps=45", "-c:v", "ffv1"])
        summaries = {}
        for keep in (False, True):
            directory = self.scratch.file("kept" if keep else "skipped")
            with self.assertWarnsRegex(UserWarning, r"look incomplete: "):
                summaries[keep] = truckcast.export_dataset(video, directory, keep_suspect=keep)
            with open(os.path.join(directory, "labels.jsonl")) as file:
                flagged = [json.loads(line).get("suspect") for line in file]
            self.assertEqual(summaries[keep]["keepSuspect"], keep)
            if keep:
                self.assertEqual(summaries[keep]["skipped"]["suspect"], 0)
                self.assertEqual(sum(1 for why in flagged if why), summaries[False]["skipped"]["suspect"])
            else:
                self.assertGreater(summaries[keep]["skipped"]["suspect"], 0)
                self.assertLessEqual(set(flagged), {None})  # here every census lost something: none may be left
        skipped = summaries[False]
        self.assertEqual(summaries[True]["exported"], skipped["exported"] + skipped["skipped"]["suspect"])

    def test_a_directory_in_use_is_refused(self):
        directory = self.scratch.file("in-use")
        os.makedirs(directory)
        with open(os.path.join(directory, "notes.txt"), "w") as file:
            file.write("mine")
        # No earlier export says which files in it are the export's: refused, overwrite or not.
        for overwrite in (False, True):
            with self.assertRaisesRegex(FileExistsError, "in-use.*notes.txt"):
                truckcast.export_dataset([self.pngs], directory, overwrite=overwrite)
        os.remove(os.path.join(directory, "notes.txt"))
        truckcast.export_dataset([self.pngs], directory)
        with open(os.path.join(directory, "notes.txt"), "w") as file:
            file.write("mine")
        # the hint in Python's words, where the CLI's says --overwrite
        with self.assertRaisesRegex(FileExistsError,
                                    r"holds an earlier export \(\d+ images\); give overwrite=True to replace it$"):
            truckcast.export_dataset([self.pngs], directory)
        summary = truckcast.export_dataset([self.pngs], directory, overwrite=True)
        self.assertGreater(summary["exported"], 5)
        self.assertTrue(os.path.exists(os.path.join(directory, "notes.txt")))  # not the export's to remove

    def test_an_unreadable_input_raises_once_the_export_is_written(self):
        missing = self.scratch.file("missing.png")
        directory = self.scratch.file("with-a-gap")
        with self.assertRaisesRegex(truckcast.InputError, "missing.png"):
            truckcast.export_dataset([self.pngs, missing], directory)
        self.assertTrue(os.path.exists(os.path.join(directory, "summary.json")))
        summary = truckcast.export_dataset([self.pngs, missing], directory, overwrite=True, on_error="record")
        self.assertEqual(summary["framesFailed"], 1)

    def test_wrong_options_are_refused_clearly(self):
        directory = self.scratch.file("never")
        cases = [
            ({"band": "blur"}, ValueError, 'fill, crop or keep'),
            ({"image_format": "gif"}, ValueError, 'png or jpg'),
            ({"quality": 80}, ValueError, "applies to JPEG"),
            ({"image_format": "jpg", "quality": 0}, ValueError, "from 1 to 100"),
            ({"labels": "xml"}, ValueError, 'jsonl or csv'),
            ({"stream": 1, "raw": (8, 8)}, ValueError, "video files"),
            ({"on_error": "skip"}, ValueError, '"raise" or "record"'),
        ]
        for options, error, text in cases:
            with self.subTest(options=options):
                with self.assertRaisesRegex(error, text):
                    truckcast.export_dataset(self.pngs, directory, **options)
        self.assertFalse(os.path.exists(directory))


if __name__ == "__main__":
    unittest.main()
