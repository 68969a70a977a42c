# Type stubs of the truckcast extension module (python/binding.cpp), for editors and type checkers.
import os
from typing import Any, Iterator, Literal, Optional, Tuple, Union

import numpy
import numpy.typing

__version__: str

Record = dict[str, Any]
Channels = Literal["rgb", "bgr"]
Input = Union[str, bytes, os.PathLike]
PixelFormat = Literal["rgb24", "bgr24", "rgba", "bgra"]
OnError = Literal["raise", "record"]

class InputError(OSError, ValueError):
    """An input that cannot be read; the message names it."""

class Records(Iterator[Record]):
    """The records of a read() or censuses() run, in order, as they are read."""

    def __iter__(self) -> "Records": ...
    def __next__(self) -> Record: ...
    def close(self) -> None:
        """Ends the run: no more records are read."""
    def __enter__(self) -> "Records": ...
    def __exit__(self, *exception: Any) -> None: ...

def read(
    *inputs: Input,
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
    """Reads captures as truckcast-read does; yields one record per frame."""

def censuses(
    *inputs: Input,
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
    """Reads captures as truckcast-read --censuses does; yields one record per census."""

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
    """A recording read one frame at a time: push() each frame and get the records final now."""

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
        """Reads the next frame; returns the records final now (as a rule the frame's own)."""
    def censuses(self) -> list[Record]:
        """The census records completed since the last call, oldest first."""
    def finish(self) -> list[Record]:
        """Ends the recording; returns the records of the frames still waiting."""
    @property
    def frames(self) -> int:
        """The number of frames pushed so far."""

def export_dataset(
    inputs: Union[Input, list[Input]],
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
    on_error: OnError = "raise",
) -> dict[str, Any]:
    """The dataset export of truckcast-read --dataset; returns the summary that DIR/summary.json holds."""
