"""export_datasets: a shard per recording equal to that recording's own export, the same dataset on a Dask
cluster (a worker killed mid-run included), in local processes and from truckcast-read --shard and --index;
failures recorded while the rest completes, and a second run that redoes only what changed."""
import filecmp
import json
import os
import pickle
import shutil
import signal
import subprocess
import threading
import time
import unittest
import unittest.mock

import support
import truckcast
import truckcast_fleet

try:
    import distributed
except ImportError:  # scripts/setup installs python3-distributed
    distributed = None


def files_of(directory):
    """Every file under the directory, relative to it, with its bytes."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, directory)] = file.read()
    return found


def summary_of(directory):
    with open(os.path.join(directory, "summary.json")) as file:
        return json.load(file)


def labels_of(directory):
    with open(os.path.join(directory, "labels.jsonl")) as file:
        return [json.loads(line) for line in file]


def without_command_line(files):
    """A dataset's files, its summary.json without the command line (which names the call that made it)."""
    files = dict(files)
    for name in [name for name in files if name.endswith("summary.json")]:
        summary = json.loads(files[name])
        summary.pop("commandLine", None)
        files[name] = summary
    return files


def export_shard_on_a_full_disk(recording, directory, shard, options):
    """A task that raises instead of returning its outcome, as one does on a full disk (in the pool's
    process, which forks with this module patched in)."""
    if shard == "beta":
        raise OSError(28, "No space left on device")
    return EXPORT_SHARD(recording, directory, shard, options)


EXPORT_SHARD = truckcast_fleet.export_shard

# Lossless H.264 decodes five times as fast as FFV1 here.
LOSSLESS = ["-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p"]


def local_cluster(workers):
    # every listening socket on loopback: the dashboards too, which bind every interface by default
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0")


class FleetCase(unittest.TestCase):
    """Three recordings of the simulated scene (two lossless videos and one lossy, of different lengths),
    made once for the class with ffmpeg."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch(cls.__name__)
        pngs = support.simulated_frames(cls.scratch.path)
        pattern = os.path.join(pngs, "%06d.png")
        cls.recordings = []
        for name, arguments in [("alpha.mkv", LOSSLESS),
                                ("beta.mkv", ["-frames:v", "31", *LOSSLESS]),
                                ("gamma.mkv", ["-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv444p"])]:
            path = cls.scratch.file(name)
            support.encode(pattern, path, arguments)
            cls.recordings.append(path)
        cls.pattern = pattern

    @classmethod
    def tearDownClass(cls):
        cls.scratch.remove()

    def fresh(self, name):
        path = self.scratch.file(name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def assertNoLeftovers(self, directory):
        self.assertEqual([name for name in os.listdir(directory) if name.startswith(".")], [])

    def assertSameDataset(self, ours, theirs):
        """The same labels, summaries (but the command lines) and images, shard by shard and at the top."""
        self.assertEqual(without_command_line(files_of(ours)), without_command_line(files_of(theirs)))


class Shards(FleetCase):
    def test_each_shard_is_its_recordings_own_export(self):
        fleet = self.fresh("fleet")
        summary = truckcast.export_datasets(self.recordings, fleet, progress=False)
        self.assertEqual(summary["shardsExported"], ["alpha", "beta", "gamma"])
        self.assertEqual((summary["shardsKept"], summary["shardsFailed"], summary["failures"]), ([], [], []))
        index = labels_of(fleet)
        for recording, shard in zip(self.recordings, ["alpha", "beta", "gamma"]):
            with self.subTest(shard):
                single = self.fresh("single-" + shard)
                truckcast.export_dataset(recording, single)
                shard_files = files_of(os.path.join(fleet, shard))
                shard_files.pop("shard.json")
                self.assertEqual(without_command_line(shard_files), without_command_line(files_of(single)))
                # the index holds the shard's labels, each with its shard and recording, images from the top
                own = [dict(label, image=shard + "/" + label["image"], shard=shard, recording=recording)
                       for label in labels_of(single)]
                self.assertEqual([label for label in index if label["shard"] == shard], own)
                self.assertGreater(len(own), 3)
        self.assertEqual(summary["exported"], len(index))
        self.assertEqual([entry["shard"] for entry in summary["recordings"]], ["alpha", "beta", "gamma"])
        self.assertEqual(summary, dict(summary_of(fleet), shardsKept=[], shardsExported=["alpha", "beta", "gamma"],
                                       shardsFailed=[]))
        self.assertNoLeftovers(fleet)

    def test_shard_names_are_stems_made_unique_stably(self):
        cases = [
            (["a/alpha.mkv", "b/beta.mkv"], ["alpha", "beta"]),
            (["captures/", "x/sess ion #1.mp4"], ["captures", "sess_ion__1"]),
            (["x/.hidden.mkv", "y/images.mkv"], ["_.hidden", "_images"]),
        ]
        for recordings, names in cases:
            with self.subTest(recordings):
                self.assertEqual(truckcast_fleet.shard_names(recordings), names)
        clash = truckcast_fleet.shard_names(["day1/session.mkv", "day2/session.mkv", "day3/other.mkv"])
        self.assertEqual(len(set(clash)), 3)
        self.assertTrue(all(name.startswith("session-") for name in clash[:2]), clash)
        # the same path gives the same name whatever comes with it
        self.assertEqual(truckcast_fleet.shard_names(["day2/session.mkv", "day1/session.mkv"]), clash[1::-1])

    def test_a_second_run_redoes_only_what_changed(self):
        fleet = self.fresh("rerun")
        recordings = [self.scratch.file("rerun-" + os.path.basename(path)) for path in self.recordings]
        for source, copy in zip(self.recordings, recordings):
            shutil.copy(source, copy)
        truckcast.export_datasets(recordings, fleet, progress=False)
        before = labels_of(fleet)
        # a dead attempt's folder from an earlier run is swept
        os.makedirs(os.path.join(fleet, ".rerun-alpha.attempt-host-1-dead", "images"))
        again = truckcast.export_datasets(recordings, fleet, progress=False)
        self.assertEqual((again["shardsKept"], again["shardsExported"]),
                         (["rerun-alpha", "rerun-beta", "rerun-gamma"], []))
        self.assertEqual(labels_of(fleet), before)
        self.assertNoLeftovers(fleet)

        support.encode(self.pattern, recordings[1], ["-frames:v", "22", *LOSSLESS])
        changed = truckcast.export_datasets(recordings, fleet, progress=False)
        self.assertEqual((changed["shardsKept"], changed["shardsExported"]),
                         (["rerun-alpha", "rerun-gamma"], ["rerun-beta"]))
        beta = [entry for entry in changed["recordings"] if entry["shard"] == "rerun-beta"][0]
        self.assertEqual(beta["frames"], 22)
        self.assertEqual(len([label for label in labels_of(fleet) if label["shard"] == "rerun-beta"]),
                         beta["exported"])

        other_options = truckcast.export_datasets(recordings, fleet, progress=False, band="crop")
        self.assertEqual(other_options["shardsExported"], ["rerun-alpha", "rerun-beta", "rerun-gamma"])
        self.assertEqual({label["band"] for label in labels_of(fleet)}, {"crop"})

    def test_unreadable_recordings_fail_by_name_and_the_rest_completes(self):
        fleet = self.fresh("faults")
        not_a_video = self.scratch.file("notes.mkv")
        with open(not_a_video, "w") as file:
            file.write("not a video")
        cut = self.scratch.file("cut.mkv")
        with open(self.recordings[0], "rb") as source, open(cut, "wb") as file:
            file.write(source.read(600))  # the header, no frame
        recordings = [self.recordings[0], not_a_video, cut, self.recordings[1]]
        with self.assertRaises(truckcast.InputError) as raised:
            truckcast.export_datasets(recordings, fleet, progress=False)
        self.assertIn("notes.mkv", str(raised.exception))
        self.assertIn("cut.mkv", str(raised.exception))
        copy = pickle.loads(pickle.dumps(raised.exception))
        self.assertEqual((type(copy), str(copy)), (truckcast.InputError, str(raised.exception)))
        self.assertEqual(sorted(os.listdir(fleet)), [".failures", "alpha", "beta", "index.html", "labels.jsonl",
                                                   "summary.json"])

        summary = truckcast.export_datasets(recordings, fleet, progress=False, on_error="record")
        self.assertEqual((summary["shardsKept"], summary["shardsFailed"]), (["alpha", "beta"], ["notes", "cut"]))
        failures = {failure["shard"]: failure for failure in summary["failures"]}
        self.assertEqual(failures["cut"]["message"], cut + ": no frame read (an empty or cut recording)")
        self.assertIn(not_a_video + ": ", failures["notes"]["message"])
        self.assertEqual(failures["notes"]["recording"], not_a_video)
        self.assertEqual(summary["failed"], 2)
        self.assertEqual({label["shard"] for label in labels_of(fleet)}, {"alpha", "beta"})
        # export_dataset too names a recording that yields no frame
        with self.assertRaisesRegex(truckcast.InputError, "cut.mkv: no frame read"):
            truckcast.export_dataset(cut, self.fresh("cut-alone"))

    def test_a_task_that_raises_is_a_failure_in_the_summary(self):
        fleet = self.fresh("raised")
        with unittest.mock.patch.object(truckcast_fleet, "export_shard", export_shard_on_a_full_disk):
            summary = truckcast.export_datasets(self.recordings, fleet, progress=False, on_error="record")
        self.assertEqual((summary["shardsExported"], summary["shardsFailed"]), (["alpha", "gamma"], ["beta"]))
        expected = [{"shard": "beta", "recording": self.recordings[1],
                     "message": self.recordings[1] + ": OSError: [Errno 28] No space left on device"}]
        self.assertEqual((summary["failed"], summary["failures"]), (1, expected))
        self.assertEqual(summary_of(fleet)["failures"], expected)
        again = truckcast.export_datasets(self.recordings, fleet, progress=False)
        self.assertEqual((again["shardsKept"], again["shardsExported"]), (["alpha", "gamma"], ["beta"]))
        self.assertEqual((again["failed"], again["failures"]), (0, []))

    def test_wrong_arguments_are_refused_before_anything_is_written(self):
        fleet = self.fresh("refused")
        cases = [
            ({"workers": 0}, ValueError, "workers must be at least 1, not 0"),
            ({"workers": -2}, ValueError, "at least 1"),
            ({"workers": "2"}, TypeError, "workers must be None or an integer, not '2'"),
            ({"workers": 2.5}, TypeError, "not 2.5"),
            ({"workers": True}, TypeError, "not True"),
            ({"workers": 2, "client": object()}, ValueError, "workers is for a run without a client"),
            ({"quality": 500}, ValueError, "quality"),
            ({"labels": "csv"}, TypeError, "unexpected keyword argument 'labels'"),
            ({"on_error": "ignore"}, ValueError, 'on_error must be "raise" or "record"'),
        ]
        for keywords, error, text in cases:
            with self.subTest(keywords):
                with self.assertRaises(error) as raised:
                    truckcast.export_datasets(self.recordings, fleet, progress=False, **keywords)
                self.assertIn(text, str(raised.exception))
                self.assertFalse(os.path.exists(fleet))

    def test_the_clis_shards_and_index_make_the_same_dataset(self):
        ours, theirs = self.fresh("python-made"), self.fresh("cli-made")
        summary = truckcast.export_datasets(self.recordings, ours, progress=False, image_format="jpg", quality=80,
                                            keep_suspect=True)
        self.assertEqual((summary["options"]["quality"], summary["options"]["keepSuspect"]), (80, True))
        for recording in self.recordings:
            stem = os.path.splitext(os.path.basename(recording))[0]
            _, status, error = support.read_cli("--dataset", theirs, "--shard", stem, "--image-format", "jpg",
                                                "--quality", "80", "--keep-suspect", recording)
            self.assertEqual(status, 0, error)
            self.assertIn("shard %s: exported" % os.path.join(theirs, stem), error)
        _, status, error = support.read_cli("--index", theirs)
        self.assertEqual(status, 0, error)
        self.assertSameDataset(ours, theirs)
        # a shard complete for the same file and options is kept
        _, status, error = support.read_cli("--dataset", theirs, "--shard", "alpha", "--image-format", "jpg",
                                            "--quality", "80", "--keep-suspect", self.recordings[0])
        self.assertEqual(status, 0, error)
        self.assertIn("kept", error)

    def test_the_clis_refusals(self):
        fleet = self.fresh("cli-refused")
        cases = [
            (["--shard", "alpha", self.recordings[0]], "give --dataset DIR"),
            (["--dataset", fleet, "--shard", ".hidden", self.recordings[0]], "cannot start with '.'"),
            (["--dataset", fleet, "--shard", "a/b", self.recordings[0]], "only letters, digits"),
            (["--dataset", fleet, "--shard", "alpha", "--overwrite", self.recordings[0]], "replaces itself"),
            (["--index", fleet, self.recordings[0]], "takes nothing else"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments):
                _, status, error = support.read_cli(*arguments)
                self.assertEqual(status, 2, error)
                self.assertIn(message, error)
        self.assertFalse(os.path.exists(fleet))


class ReadBack(FleetCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fleet = cls.scratch.file("read-back")
        truckcast.export_datasets(cls.recordings, cls.fleet, progress=False)

    def test_a_shard_image_by_image(self):
        shard = truckcast.Dataset(os.path.join(self.fleet, "beta"))
        self.assertEqual(shard.labels, labels_of(os.path.join(self.fleet, "beta")))
        self.assertEqual(len(shard), len(shard.labels))
        for index in (0, 3, -1):
            with self.subTest(index=index):
                image, label = shard[index]
                self.assertEqual(label, shard.labels[index])
                self.assertEqual((image.shape, image.dtype.name), ((label["height"], label["width"], 3), "uint8"))
                # as an independent decoder reads the file
                expected = support.decode(os.path.join(self.fleet, "beta", label["image"]))[0]
                self.assertTrue((image == expected).all())
        with self.assertRaises(IndexError):
            shard[len(shard)]
        with self.assertRaises(TypeError):
            shard["0"]
        import numpy
        self.assertEqual(shard[numpy.int64(2)][1], shard.labels[2])  # as samplers index

    def test_a_fleet_through_its_shards(self):
        fleet = truckcast.Dataset(self.fleet)
        shards = {name: truckcast.Dataset(os.path.join(self.fleet, name)) for name in ("alpha", "beta", "gamma")}
        self.assertEqual(len(fleet), sum(len(shard) for shard in shards.values()))
        position = {name: 0 for name in shards}
        for image, label in fleet:
            shard = shards[label["shard"]]
            own_image, own = shard[position[label["shard"]]]
            position[label["shard"]] += 1
            self.assertEqual(label["image"], label["shard"] + "/" + own["image"])
            self.assertEqual({key: value for key, value in label.items() if key not in ("shard", "recording", "image")},
                             {key: value for key, value in own.items() if key != "image"})
            self.assertTrue((image == own_image).all())
        self.assertEqual(position, {name: len(shard) for name, shard in shards.items()})

    def test_what_is_not_a_dataset_is_named(self):
        csv = self.fresh("csv-export")
        truckcast.export_dataset(self.recordings[0], csv, labels="csv")
        with self.assertRaisesRegex(FileNotFoundError, "labels.csv"):
            truckcast.Dataset(csv)
        with self.assertRaisesRegex(FileNotFoundError, "not a dataset"):
            truckcast.Dataset(self.scratch.path)


@unittest.skipIf(distributed is None, "python3-distributed is not installed")
class OnDask(FleetCase):
    def test_the_same_dataset_as_local_processes(self):
        local, dask = self.fresh("local"), self.fresh("dask")
        truckcast.export_datasets(self.recordings, local, progress=False)
        with local_cluster(2) as cluster, distributed.Client(cluster) as client:
            summary = truckcast.export_datasets(self.recordings, dask, client=client, progress=False)
        self.assertEqual(summary["shardsExported"], ["alpha", "beta", "gamma"])
        self.assertSameDataset(local, dask)

    def test_a_worker_killed_mid_run_loses_nothing(self):
        # long enough recordings (200 frames each, copies of one) that a task is caught while it runs
        long = [self.scratch.file("long%d.mkv" % index) for index in range(3)]
        if not os.path.exists(long[-1]):
            subprocess.run([support.FFMPEG, "-v", "error", "-y", "-stream_loop", "4", "-framerate", "60", "-i",
                            self.pattern, *LOSSLESS, long[0]], check=True)
            for copy in long[1:]:
                shutil.copy(long[0], copy)
        reference, fleet = self.fresh("killed-reference"), self.fresh("killed")
        truckcast.export_datasets(long, reference, progress=False)
        with local_cluster(2) as cluster, distributed.Client(cluster) as client:
            pids = client.run(os.getpid)
            futures = []
            runner = threading.Thread(target=lambda: futures.append(
                truckcast.export_datasets(long, fleet, client=client, progress=False)))
            runner.start()
            killed = None
            deadline = time.monotonic() + 60
            while killed is None and time.monotonic() < deadline and runner.is_alive():
                attempts = [name for name in os.listdir(fleet) if ".attempt-" in name] if os.path.isdir(fleet) else []
                busy = [address for address, keys in client.processing().items() if keys]
                if attempts and busy:
                    killed = pids[busy[0]]
                    os.kill(killed, signal.SIGKILL)
                time.sleep(0.005)
            runner.join()
            client.wait_for_workers(2)  # a cluster closed while its nanny restarts a worker waits out a timeout
        self.assertIsNotNone(killed, "no task was caught running")
        summary = futures[0]
        self.assertEqual(summary["shardsFailed"], [])
        self.assertSameDataset(reference, fleet)
        self.assertNoLeftovers(fleet)
        labels = labels_of(fleet)
        self.assertEqual(len({label["image"] for label in labels}), len(labels))  # no label twice

    def test_input_error_and_outcomes_cross_processes(self):
        with local_cluster(1) as cluster, distributed.Client(cluster) as client:
            error = client.submit(truckcast.InputError, "capture.mkv: cut", pure=False).result()
            outcome = client.submit(truckcast_fleet.export_shard, self.scratch.file("none.mkv"),
                                    self.fresh("crossing"), "none", {}, pure=False).result()
        self.assertEqual((type(error), str(error)), (truckcast.InputError, "capture.mkv: cut"))
        self.assertEqual((outcome["status"], outcome["shard"]), ("failed", "none"))
        self.assertIn("none.mkv", outcome["message"])


if __name__ == "__main__":
    unittest.main()
