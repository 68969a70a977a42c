"""truckcast.export_datasets and truckcast.Dataset: a fleet of recordings exported as one dataset, one
shard per recording, on a Dask cluster or on this machine's cores, and read back for training. The shards
and the index are written by the receiver's library (reader/fleet.cpp), as truckcast-read --shard and
--index write them; this file only schedules the tasks and gathers their outcomes."""
import json
import os
import re
import sys
import zlib

import truckcast

# The options a shard is exported with, as export_dataset takes them (labels are JSON Lines).
SHARD_OPTIONS = truckcast._shard_options


def shard_names(recordings):
    """Each recording's shard: its file stem made safe; stems that clash get a hash of their path, so that
    the same path always gives the same name, whichever recordings come with it."""
    stems = []
    for path in recordings:
        base = os.path.basename(os.path.normpath(path))
        stem = os.path.splitext(base)[0] if os.path.splitext(base)[0] else base
        safe = re.sub(r"[^A-Za-z0-9._-]", "_", stem)[:100]
        if not safe or safe.startswith(".") or safe == "images":
            safe = "_" + safe
        stems.append(safe)
    names = []
    for path, stem in zip(recordings, stems):
        if stems.count(stem) > 1:
            digest = zlib.crc32(os.path.abspath(path).encode("utf-8", "surrogateescape"))
            stem = "%s-%08x" % (stem, digest)
        names.append(stem)
    if len(set(names)) != len(names):
        raise ValueError("two recordings are the same file: %r" % [r for r, n in zip(recordings, names)
                                                                    if names.count(n) > 1])
    return names


def export_shard(recording, directory, shard, options):
    """One task: the shard of one recording. Returns {"shard", "recording", "status", "message"}; a recording
    that cannot be read is a "failed" status with its message, never an exception."""
    try:
        outcome = truckcast._export_shard(recording, directory, shard, **options)
    except truckcast.InputError as error:
        outcome = {"shard": shard, "status": "failed", "message": str(error)}
    outcome["recording"] = recording
    return outcome


class _Bar:
    """export_datasets' progress on standard error, when that is a terminal."""

    def __init__(self, total, shown):
        self.total, self.done, self.failed = total, 0, 0
        self.shown = shown and total > 0 and sys.stderr.isatty()
        self.draw()

    def advance(self, outcome):
        self.done += 1
        self.failed += outcome["status"] == "failed"
        self.draw()

    def draw(self):
        if not self.shown:
            return
        width = 30
        filled = width * self.done // self.total
        sys.stderr.write("\rexport_datasets [%s%s] %d/%d recordings%s" % (
            "#" * filled, "." * (width - filled), self.done, self.total,
            ", %d failed" % self.failed if self.failed else ""))
        if self.done == self.total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def _task_failed(directory, recording, shard, error):
    """The outcome of a task that raised instead of returning one; its failure is recorded for the index,
    as the task records a recording that cannot be read."""
    message = "%s: %s: %s" % (recording, type(error).__name__, error)
    truckcast._record_failure(directory, shard, recording, message)
    return {"shard": shard, "recording": recording, "status": "failed", "message": message}


def _run_on_client(client, tasks, directory, options, bar):
    from distributed import as_completed
    futures = {client.submit(export_shard, recording, directory, shard, options, pure=False,
                             key="truckcast-shard-%s-%s" % (shard, os.urandom(4).hex())): (recording, shard)
               for recording, shard in tasks}
    for future in as_completed(list(futures)):
        recording, shard = futures[future]
        try:
            outcome = future.result()
        except Exception as error:  # a worker killed more often than Dask retries, a full disk
            outcome = _task_failed(directory, recording, shard, error)
        bar.advance(outcome)
        yield outcome


def _run_locally(tasks, directory, options, bar, workers):
    import concurrent.futures
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(export_shard, recording, directory, shard, options): (recording, shard)
                   for recording, shard in tasks}
        for future in concurrent.futures.as_completed(futures):
            recording, shard = futures[future]
            try:
                outcome = future.result()
            except Exception as error:  # a process that died (BrokenProcessPool), a full disk
                outcome = _task_failed(directory, recording, shard, error)
            bar.advance(outcome)
            yield outcome


def export_datasets(recordings, directory, *, client=None, on_error="raise", progress=True, workers=None,
                    **options):
    """Exports each recording as a shard of one dataset in `directory` and returns its summary.

    directory/<shard>/ is the dataset export_dataset writes for that recording alone (images/,
    labels.jsonl, summary.json) and shard.json (the recording's size and modification time and the
    options); the shard is named after the file's stem. directory/labels.jsonl holds every label of the
    complete shards (with "shard" and "recording"), directory/summary.json the counts per recording,
    the skips by reason, the failures with their messages and the options, directory/index.html a page
    of them. docs/dataset.md ("A fleet of recordings") describes them.

      recordings  a path or a list of paths (video files, directories of PNG captures)
      client      a dask.distributed Client: one task per recording on its workers, with threads=1 per
                  task unless given; None: a process per recording on this machine, up to its cores
      on_error    "raise": once every other recording is done and the index written, raise InputError
                  naming the recordings that failed; "record": return the summary all the same
      progress    a progress bar on standard error when it is a terminal
      workers     without a client, processes at a time (default: the cores this process may use);
                  refused with a client
      options     export_dataset's raw, pixel_format, origin, search, threads, stream, exact_only,
                  min_margin, image_format, quality, band and keep_suspect

    A shard already complete for the same recording (size, modification time) and options is kept; the
    rest are exported again. The summary returned adds "shardsKept", "shardsExported" and
    "shardsFailed" (this call's work, by shard name) to what summary.json holds.
    """
    if on_error not in ("raise", "record"):
        raise ValueError('on_error must be "raise" or "record", not %r' % (on_error,))
    if workers is not None:
        if client is not None:
            raise ValueError("workers is for a run without a client: a Dask client's workers are its cluster's")
        if isinstance(workers, bool) or not hasattr(workers, "__index__"):
            raise TypeError("workers must be None or an integer, not %r" % (workers,))
        workers = workers.__index__()
        if workers < 1:
            raise ValueError("workers must be at least 1, not %d" % workers)
    unknown = sorted(set(options) - set(SHARD_OPTIONS))
    if unknown:
        raise TypeError("export_datasets() got an unexpected keyword argument %r" % unknown[0])
    if isinstance(recordings, (str, bytes)) or hasattr(recordings, "__fspath__"):
        recordings = [recordings]
    recordings = [os.fsdecode(os.fspath(path)) for path in recordings]
    if not recordings:
        raise ValueError("export_datasets needs at least one recording")
    directory = os.fsdecode(os.fspath(directory))
    names = shard_names(recordings)

    kept, tasks = [], []
    for recording, shard in zip(recordings, names):
        # a wrong option raises here, before any task is sent
        state = truckcast._export_shard(recording, directory, shard, check_only=True, **options)
        (kept if state["status"] == "kept" else tasks).append((recording, shard))
    os.makedirs(directory, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    task_options = dict(options)
    if client is not None:
        task_options.setdefault("threads", 1)
    else:
        workers = max(1, min(len(tasks), workers or cores))
        task_options.setdefault("threads", max(1, cores // workers))

    bar = _Bar(len(tasks), progress)
    outcomes = []
    if tasks:
        run = _run_on_client(client, tasks, directory, task_options, bar) if client is not None else \
            _run_locally(tasks, directory, task_options, bar, workers)
        outcomes = list(run)
    truckcast._write_index(directory)
    with open(os.path.join(directory, "summary.json"), encoding="utf-8") as file:
        summary = json.load(file)
    order = {shard: index for index, shard in enumerate(names)}
    by_order = sorted(outcomes, key=lambda outcome: order[outcome["shard"]])
    summary["shardsKept"] = [shard for _, shard in kept] + \
        [o["shard"] for o in by_order if o["status"] == "kept"]
    summary["shardsKept"].sort(key=order.get)
    summary["shardsExported"] = [o["shard"] for o in by_order if o["status"] == "exported"]
    failed = [o for o in by_order if o["status"] == "failed"]
    summary["shardsFailed"] = [o["shard"] for o in failed]
    if failed and on_error == "raise":
        message = failed[0]["message"]
        if len(failed) > 1:
            message += " (and %d more recordings failed: %s)" % (
                len(failed) - 1, ", ".join(o["recording"] for o in failed[1:]))
        raise truckcast.InputError(message)
    return summary



class Dataset:
    """A dataset on disk, image by image: the export of export_dataset or truckcast-read --dataset, one
    shard of a fleet, or a whole fleet (its top-level labels.jsonl, whose images lie in the shards).

    A map-style dataset, as a training loop's data loader takes one: len(dataset) labels, in the order of
    labels.jsonl; dataset[i] is (image, label), the image an H x W x 3 uint8 numpy array (RGB) decoded
    when asked, the label the dict of its line; iterating gives the same pairs in order. `labels` is the
    list of every label (pandas.DataFrame(dataset.labels) tabulates them), `directory` the folder.
    """

    def __init__(self, directory):
        self.directory = os.fsdecode(os.fspath(directory))
        path = os.path.join(self.directory, "labels.jsonl")
        if not os.path.exists(path):
            csv = os.path.exists(os.path.join(self.directory, "labels.csv"))
            raise FileNotFoundError("%s: no labels.jsonl%s" % (
                self.directory, " (Dataset reads JSON Lines labels; this export wrote labels.csv)" if csv
                else ": not a dataset, a shard or a fleet written by truckcast"))
        with open(path, encoding="utf-8") as file:
            self.labels = [json.loads(line) for line in file if line.strip()]

    def __len__(self):
        return len(self.labels)

    def __getitem__(self, index):
        if not isinstance(index, int) and hasattr(index, "__index__"):
            index = index.__index__()  # numpy and torch integers, as samplers give them
        if not isinstance(index, int):
            raise TypeError("Dataset indices must be integers, not %s" % type(index).__name__)
        label = self.labels[index]  # IndexError past the end, negative from the end, as a list
        return truckcast._read_image(os.path.join(self.directory, label["image"])), label

    def __iter__(self):
        for index in range(len(self.labels)):
            yield self[index]

    def __repr__(self):
        return "truckcast.Dataset(%r): %d images" % (self.directory, len(self.labels))
