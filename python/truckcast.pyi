# Type stubs of the truckcast module, for editors and type checkers. The docstrings are the first sentences
# of the module's own, and the signatures theirs: tests/python/test_docs.py checks both.
import os
from typing import Any, Iterable, Iterator, Literal, Optional, Tuple, Union

import numpy
import numpy.typing

__version__: str

Record = dict[str, Any]
Channels = Literal["rgb", "bgr"]
Input = Union[str, bytes, os.PathLike]
Inputs = Union[Input, Iterable[Input]]  # a path, or a list of paths
PixelFormat = Literal["rgb24", "bgr24", "rgba", "bgra"]
OnError = Literal["raise", "record"]

class InputError(OSError, ValueError):
    """An input that cannot be read (missing, not an image or video, cut off, corrupt); the message names
    it."""

class Records(Iterator[Record]):
    """The records of a read() or censuses() run, in order, as they are read."""

    def __iter__(self) -> "Records": ...
    def __next__(self) -> Record: ...
    def close(self) -> None:
        """Ends the run: no more records are read."""
    def __enter__(self) -> "Records": ...
    def __exit__(self, *exception: Any) -> None: ...

def read(
    *inputs: Inputs,
    raw: Union[None, Tuple[int, int], str] = None,
    pixel_format: PixelFormat = "rgb24",
    origin: Optional[Tuple[int, int]] = None,
    search: bool = False,
    threads: Optional[int] = None,
    stream: Optional[int] = None,
    exact_only: bool = False,
    min_margin: Optional[float] = None,
    on_error: OnError = "raise",
) -> Records:
    """Reads captures of the game as truckcast-read does and yields one record per frame, a dict equal to the
    tool's JSON Lines record for it."""

def censuses(
    *inputs: Inputs,
    raw: Union[None, Tuple[int, int], str] = None,
    pixel_format: PixelFormat = "rgb24",
    origin: Optional[Tuple[int, int]] = None,
    search: bool = False,
    threads: Optional[int] = None,
    stream: Optional[int] = None,
    exact_only: bool = False,
    min_margin: Optional[float] = None,
    on_error: OnError = "raise",
) -> Records:
    """Reads the inputs as read() does and yields one record per census, as truckcast-read --censuses does."""

def read_frame(
    array: numpy.typing.NDArray[numpy.uint8],
    *,
    channels: Channels = "rgb",
    origin: Optional[Tuple[int, int]] = None,
    search: bool = False,
    exact_only: bool = False,
    min_margin: Optional[float] = None,
    source: str = "<array>",
) -> Record:
    """Reads the screen channel of one frame held in memory and returns its record."""

class Recording:
    """A recording read one frame at a time, for live capture loops: push() each frame as it comes."""

    def __init__(
        self,
        *,
        channels: Channels = "rgb",
        origin: Optional[Tuple[int, int]] = None,
        search: bool = False,
        exact_only: bool = False,
        min_margin: Optional[float] = None,
        source: str = "<array>",
    ) -> None: ...
    def push(self, array: numpy.typing.NDArray[numpy.uint8]) -> list[Record]:
        """Reads the next frame of the recording (an array as read_frame takes it) and returns the records
        that are final now, oldest first: the frame's own record, as a rule."""
    def censuses(self) -> list[Record]:
        """The census records completed since the last call, oldest first, as truckcast.censuses() gives them."""
    def finish(self) -> list[Record]:
        """Ends the recording and returns the records of the frames still waiting; the census still open is
        complete too (censuses() gives it)."""
    @property
    def frames(self) -> int:
        """The number of frames pushed so far."""

def export_dataset(
    inputs: Inputs,
    directory: Input,
    *,
    raw: Union[None, Tuple[int, int], str] = None,
    pixel_format: PixelFormat = "rgb24",
    origin: Optional[Tuple[int, int]] = None,
    search: bool = False,
    threads: Optional[int] = None,
    stream: Optional[int] = None,
    exact_only: bool = False,
    min_margin: Optional[float] = None,
    image_format: Literal["png", "jpg"] = "png",
    quality: Optional[int] = None,
    band: Literal["fill", "crop", "keep"] = "fill",
    labels: Literal["jsonl", "csv"] = "jsonl",
    overwrite: bool = False,
    keep_suspect: bool = False,
    on_error: OnError = "raise",
) -> dict[str, Any]:
    """Exports the complete censuses of the inputs as a dataset, as truckcast-read --dataset DIR does, and
    returns its summary (the dict that DIR/summary.json holds: frames, censuses, exported, skipped by
    reason, warnings)."""

def export_datasets(
    recordings: Union[Input, list[Input]],
    directory: Input,
    *,
    client: Any = None,
    on_error: OnError = "raise",
    progress: bool = True,
    workers: Optional[int] = None,
    **options: Any,
) -> dict[str, Any]:
    """Exports each recording as a shard of one dataset in `directory` and returns its summary."""


class Dataset:
    """A dataset on disk, image by image: the export of export_dataset or truckcast-read --dataset, one
    shard of a fleet, or a whole fleet (its top-level labels.jsonl, whose images lie in the shards)."""

    directory: str
    labels: list[dict[str, Any]]
    def __init__(self, directory: Input) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Tuple[numpy.typing.NDArray[numpy.uint8], dict[str, Any]]: ...
    def __iter__(self) -> Iterator[Tuple[numpy.typing.NDArray[numpy.uint8], dict[str, Any]]]: ...
