#!/usr/bin/env python3
"""The Windows DLL end to end: truckcast-runner.exe plays a scenario under Wine with the stand-in
ScriptHookV.dll and the real truckcast.asi, in a fresh prefix and a pseudo-terminal (Wine shows an
AllocConsole console only there). Checks what the console showed, that the painted frames read back to
the console's census lines, and the order of the host events. Prints every problem; exits 1 if any."""

import argparse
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
    prefix = os.path.join(work, "prefix")
    output = os.path.join(work, "output")
    os.makedirs(output)
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    wineserver = os.path.join(os.path.dirname(arguments.wine), "wineserver")
    try:
        # the prefix is made outside the terminal, so that its messages stay off the module's console
        subprocess.run([arguments.wine, "wineboot", "--init"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=arguments.timeout)
        subprocess.run([wineserver, "--wait"], env=environment, check=False, timeout=arguments.timeout)
        command = shlex.join([arguments.wine, arguments.runner, windows_path(arguments.scenario),
                              windows_path(arguments.module), windows_path(output)])
        session = subprocess.run(["script", "-qfec", command, "/dev/null"], env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=arguments.timeout)
    finally:
        subprocess.run([wineserver, "--kill"], env=environment, check=False)
    with open(os.path.join(work, "console.txt"), "wb") as console:
        console.write(session.stdout)
    return session.returncode, terminal_text(session.stdout), output


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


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
    """The resolution of the simulated screen, as the first painted frame has it."""
    with open(os.path.join(output, "frames.txt")) as index:
        first = index.readline().split()
    if not first:
        raise OSError(2, "painted frame", os.path.join(output, "frames.txt"))
    return int(first[1]), int(first[2])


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
                return
    if not painted:
        problems.append("no frame painted cells")
        return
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--runner", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--work", required=True, help="emptied and refilled: the prefix and the run's output")
    parser.add_argument("--timeout", type=float, default=240)
    arguments = parser.parse_args()

    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    status, console, output = run_under_wine(arguments, arguments.work)
    problems = []
    if status != 0:
        problems.append(f"the runner exited with {status}")
    painted = 0
    try:
        listed = check_console(console, screen_of(output), problems)
        if listed:
            painted = check_frames(output, listed, problems) or 0
        check_events(output, problems)
    except OSError as error:
        problems.append(f"the runner left no {error.filename}")
        listed = []

    for problem in problems:
        print(problem)
    if problems:
        print(f"console as shown (also in {arguments.work}/console.txt):\n{console}")
        return 1
    print(f"under Wine: {len(listed)} censuses on the console, {painted} painted frames read back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
