# Type stubs of the truckcast extension module (python/binding.cpp), for editors and type checkers.
from typing import Any, Literal, Optional, Tuple

import numpy
import numpy.typing

__version__: str

Record = dict[str, Any]
Channels = Literal["rgb", "bgr"]

def read_frame(
    array: numpy.typing.NDArray[numpy.uint8],
    *,
    channels: Channels = "rgb",
    origin: Optional[Tuple[int, int]] = None,
    search: bool = False,
    source: str = "<array>",
) -> Record:
    """Reads the screen channel of one frame held in memory and returns its record."""

class Recording:
    """A recording read one frame at a time: push() each frame and get its record."""

    def __init__(
        self,
        *,
        channels: Channels = "rgb",
        origin: Optional[Tuple[int, int]] = None,
        search: bool = False,
        source: str = "<array>",
    ) -> None: ...
    def push(self, array: numpy.typing.NDArray[numpy.uint8]) -> Record:
        """Reads the next frame of the recording and returns its record."""
    def censuses(self) -> list[Record]:
        """The census records completed since the last call, oldest first."""
    def finish(self) -> list[Record]:
        """Ends the recording; returns the census records not yet taken."""
    @property
    def frames(self) -> int:
        """The number of frames pushed so far."""
