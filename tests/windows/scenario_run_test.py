#!/usr/bin/env python3
"""A scenario played end to end by truckcast-wine-player. Under Wine (the default): the player .exe with the
stand-in ScriptHookV.dll and the real truckcast.asi, in a fresh prefix and a pseudo-terminal (Wine shows
an AllocConsole console only there). With --linux: the Linux player with the module as a shared object.
Checks what the console showed, that the painted frames read back to the console's census lines, and the
order of the host events; with --reference, that the Wine run showed, painted and called byte for byte
what the Linux run did. Prints every problem; exits 1 if there is any."""

import argparse
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

MARKER_LINE = "000000,000,000,000,00\n"
HEADER_LINE = "ID, distance [m],angleToPlayer [deg],heading [deg],speed [m/s] \n"
DETECTION_LINE = re.compile(r"[0-9-]{6,},[0-9-]{3,},[0-9-]{3,},[0-9-]{3,},[0-9-]{2,}\n")
CENSUS_LINE = re.compile(r"Found(\d+) trucks \n")


def terminal_text(raw):
    """What a terminal showed, as plain text: a cursor move right stands for that many blanks, every
    other control sequence and the carriage returns go."""
    text = raw.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move.group(1) or 1), text)
    text = re.sub(r"\x1b\][^\x07]*\x07", "", text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return text.replace("\r", "")


def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def calibration_lines(width, height):
    pixel = float32(1.0 / float32(width))
    return [f"screen:{width}|{height}\n", f"PixelWidth:{pixel:g}\n", f"LineWidth:{pixel:g}\n",
            f"CharWidth:{float32(pixel * 8.0):g}\n"]


def censuses(lines):
    """Each census the console listed: the detection lines under its "Found" line and header."""
    found = []
    for index, line in enumerate(lines):
        census = CENSUS_LINE.fullmatch(line)
        if census:
            count = int(census.group(1))
            found.append((index, count, lines[index + 1:index + 2 + count]))
    return found


def read_cells(path, width, height):
    """The text painted along the top edge of a raw RGB frame: one pixel per cell, white 1 and black 0,
    eight cells a character, until the newline that ends every painted line."""
    with open(path, "rb") as frame:
        top_row = frame.read(width * 3)
    if os.path.getsize(path) != width * height * 3:
        raise ValueError(f"{path}: {os.path.getsize(path)} bytes, not {width}x{height} RGB")
    text = ""
    for character in range(width // 8):
        byte = 0
        for bit in range(8):
            column = character * 8 + bit
            pixel = top_row[column * 3:column * 3 + 3]
            if pixel == b"\xff\xff\xff":
                byte = byte << 1 | 1
            elif pixel == b"\x00\x00\x00":
                byte <<= 1
            else:
                raise ValueError(f"{path}: column {column} is {pixel.hex()}, neither a white nor a black cell")
        text += chr(byte)
        if byte == 0x0A:
            return text
    raise ValueError(f"{path}: no newline within the row")


def run_under_wine(arguments, work):
    """Runs the player .exe in a fresh prefix under a pseudo-terminal; the status, the console as the
    terminal showed it, and the output folder."""
    prefix = os.path.join(work, "prefix")
    output = os.path.join(work, "output")
    os.makedirs(output)
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    environment.setdefault("HOME", work)   # CI may run without one; Wine wants it
    environment.pop("DISPLAY", None)       # no window: the console is the terminal
    wineserver = os.path.join(os.path.dirname(arguments.wine), "wineserver")
    try:
        # the prefix is made outside the terminal, so that its messages stay off the module's console
        subprocess.run([arguments.wine, "wineboot", "--init"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=arguments.timeout)
        subprocess.run([wineserver, "--wait"], env=environment, check=False, timeout=arguments.timeout)
        command = shlex.join([arguments.wine, arguments.player, windows_path(arguments.scenario),
                              windows_path(arguments.module), windows_path(output)])
        session = subprocess.run(["script", "-qfec", command, "/dev/null"], env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=arguments.timeout)
    finally:
        subprocess.run([wineserver, "--kill"], env=environment, check=False)
    with open(os.path.join(work, "terminal.txt"), "wb") as terminal:
        terminal.write(session.stdout)
    return session.returncode, terminal_text(session.stdout), output


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_on_linux(player, module, scenario, work, timeout):
    """Runs the Linux player; the status, the console it captured, and the output folder."""
    output = os.path.join(work, "output")
    os.makedirs(output)
    session = subprocess.run([player, scenario, module, output], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=timeout)
    sys.stdout.write(session.stderr.decode(errors="replace"))
    console = os.path.join(output, "console.txt")
    text = open(console, encoding="utf-8", errors="replace").read() if os.path.exists(console) else ""
    return session.returncode, text, output


def check_console(text, screen, problems):
    lines = text.splitlines(keepends=True)
    if not lines or lines[0] != "Hello\n":
        problems.append(f"the console does not start with Hello: {lines[:3]}")
        return []
    calibration = calibration_lines(*screen)
    start = next((i for i, line in enumerate(lines) if line == calibration[0]), None)
    if start is None or lines[start:start + 4] != calibration:
        problems.append(f"no calibration lines {calibration} on the console")
    listed = censuses(lines)
    if not listed:
        problems.append("the console lists no census")
    for index, count, block in listed:
        if not block or block[0] != HEADER_LINE:
            problems.append(f"console line {index + 2}: {block[:1]} where the header line belongs")
        elif len(block) != count + 1 or not all(DETECTION_LINE.fullmatch(line) for line in block[1:]):
            problems.append(f"console line {index + 3}: not {count} detection lines: {block[1:]}")
    return listed


def screen_of(output):
    """The resolution of the simulated screen, as the first painted frame has it; None if none was."""
    with open(os.path.join(output, "frames.txt")) as index:
        first = index.readline().split()
    return (int(first[1]), int(first[2])) if first else None


def check_frames(output, listed, problems):
    """Every painted frame carries one line: each census's marker line and then its detection lines, in
    the order the console listed them, in consecutive frames."""
    expected = []
    for _, _, block in listed:
        expected += [MARKER_LINE] + block[1:]
    painted = []
    with open(os.path.join(output, "frames.txt")) as index:
        for row in index:
            frame, width, height, name = row.split()
            try:
                painted.append((int(frame), read_cells(os.path.join(output, name), int(width), int(height))))
            except ValueError as error:
                problems.append(str(error))
                return 0
    frames = [frame for frame, _ in painted]
    if frames != list(range(frames[0], frames[0] + len(frames))):
        problems.append(f"painted frames are not consecutive: {frames}")
    texts = [text for _, text in painted]
    # the run may end before the last census is sent, never before the first is
    if texts != expected[:len(texts)] or len(texts) < len(listed[0][2]):
        problems.append(f"painted lines {texts} are not the console's census lines {expected}")
    return len(texts)


def check_events(output, problems):
    with open(os.path.join(output, "events.txt")) as events:
        order = [line.split(maxsplit=1)[1].strip() for line in events if line.strip()]
    registrations = [what for what in order if what != "scriptStart"]
    expected = ["attach", "scriptRegister", "keyboardHandlerRegister",
                "detach", "scriptUnregister", "keyboardHandlerUnregister"]
    if registrations != expected:
        problems.append(f"host events {order}, expected {expected} with the script started between")
    if order.count("scriptStart") != 1 or not (order.index("keyboardHandlerRegister") < order.index("scriptStart")
                                               < order.index("detach")):
        problems.append(f"the script did not start once between registration and detach: {order}")


def native_hashes(output):
    """The hash of every native call, frame by frame. Argument slots are left out: those that carry the
    addresses of out-variables differ from process to process."""
    calls = {}
    with open(os.path.join(output, "calls.jsonl")) as log:
        for line in log:
            call = json.loads(line)
            calls.setdefault(call["frame"], []).append(call["hash"])
    return calls


def compare_with_reference(wine, linux, problems):
    """The Wine run against the Linux run of the same scenario: the same console text, the same frames
    painted with the same pixels, the same natives called in each frame."""
    (wine_console, wine_output), (linux_console, linux_output) = wine, linux
    if wine_console != linux_console:
        wine_lines, linux_lines = wine_console.splitlines(True), linux_console.splitlines(True)
        first = next((i for i, pair in enumerate(zip(wine_lines, linux_lines)) if pair[0] != pair[1]),
                     min(len(wine_lines), len(linux_lines)))
        problems.append(f"console line {first + 1} differs: Wine {wine_lines[first:first + 1]}, "
                        f"Linux {linux_lines[first:first + 1]} ({len(wine_lines)} and {len(linux_lines)} lines)")
    with open(os.path.join(wine_output, "frames.txt")) as wine_index, \
            open(os.path.join(linux_output, "frames.txt")) as linux_index:
        wine_frames, linux_frames = wine_index.read().splitlines(), linux_index.read().splitlines()
    if wine_frames != linux_frames:
        problems.append(f"painted frames differ: Wine {wine_frames}, Linux {linux_frames}")
    for row in sorted(set(wine_frames) & set(linux_frames)):
        _, width, _, name = row.split()
        with open(os.path.join(wine_output, name), "rb") as a, open(os.path.join(linux_output, name), "rb") as b:
            wine_pixels, linux_pixels = a.read(), b.read()
        if wine_pixels != linux_pixels:
            first = next((i for i, pair in enumerate(zip(wine_pixels, linux_pixels)) if pair[0] != pair[1]),
                         min(len(wine_pixels), len(linux_pixels))) // 3
            problems.append(f"{name}: the pixels differ between Wine and Linux, first at x {first % int(width)}, "
                            f"y {first // int(width)}")
    wine_calls, linux_calls = native_hashes(wine_output), native_hashes(linux_output)
    for frame in sorted(set(wine_calls) | set(linux_calls)):
        if wine_calls.get(frame) != linux_calls.get(frame):
            problems.append(f"frame {frame}: natives called differ: Wine {wine_calls.get(frame)}, "
                            f"Linux {linux_calls.get(frame)}")
            break


def check_run(status, console, output, problems):
    """The checks of one run; the number of censuses listed and of frames read back."""
    if status != 0:
        problems.append(f"the player exited with {status}")
    screen = screen_of(output)
    if screen is None:
        problems.append("the player painted no frame")
        return 0, 0
    listed = check_console(console, screen, problems)
    painted = check_frames(output, listed, problems) if listed else 0
    check_events(output, problems)
    return len(listed), painted


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--linux", action="store_true", help="run the Linux player, not the .exe under Wine")
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--player", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--reference", help="a file naming the Linux player and module, one a line: the Wine "
                                            "run must match their run of the same scenario")
    parser.add_argument("--work", required=True, help="emptied and refilled: the prefix and the runs' output")
    parser.add_argument("--timeout", type=float, default=240)
    arguments = parser.parse_args()

    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    problems = []
    console = ""
    try:
        if arguments.linux:
            status, console, output = run_on_linux(arguments.player, arguments.module, arguments.scenario,
                                                   arguments.work, arguments.timeout)
        else:
            status, console, output = run_under_wine(arguments, arguments.work)
        censuses_listed, painted = check_run(status, console, output, problems)
        if arguments.reference and not problems:
            with open(arguments.reference) as reference:
                player, module = reference.read().split()
            linux_work = os.path.join(arguments.work, "linux")
            os.makedirs(linux_work)
            linux_status, linux_console, linux_output = run_on_linux(player, module, arguments.scenario,
                                                                     linux_work, arguments.timeout)
            if linux_status != 0:
                problems.append(f"the Linux reference run exited with {linux_status}")
            else:
                compare_with_reference((console, output), (linux_console, linux_output), problems)
    except OSError as error:
        problems.append(f"{error.filename}: {error.strerror}")

    for problem in problems:
        print(problem)
    where = "on Linux" if arguments.linux else "under Wine"
    if problems:
        print(f"console {where}:\n{console}")
        return 1
    compared = ", the same as on Linux" if arguments.reference else ""
    print(f"{where}: {censuses_listed} censuses on the console, {painted} painted frames read back{compared}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
