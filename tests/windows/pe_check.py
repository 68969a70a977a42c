#!/usr/bin/env python3
"""Checks the tables of a module DLL as objdump -p shows them: it imports only from ScriptHookV.dll,
KERNEL32.dll and the C runtime, takes from ScriptHookV.dll exactly the host's nine functions under their
decorated names, and exports nothing. Prints every problem found; exits 1 if there is any."""

import argparse
import re
import subprocess
import sys

HOST_DLL = "scripthookv.dll"
HOST_FUNCTIONS = {
    "?scriptRegister@@YAXPEAUHINSTANCE__@@P6AXXZ@Z",
    "?scriptUnregister@@YAXPEAUHINSTANCE__@@@Z",
    "?keyboardHandlerRegister@@YAXP6AXKGEHHHH@Z@Z",
    "?keyboardHandlerUnregister@@YAXP6AXKGEHHHH@Z@Z",
    "?scriptWait@@YAXK@Z",
    "?nativeInit@@YAX_K@Z",
    "?nativePush64@@YAX_K@Z",
    "?nativeCall@@YAPEA_KXZ",
    "?worldGetAllVehicles@@YAHPEAHH@Z",
}


def allowed_dll(name):
    name = name.lower()
    return name in (HOST_DLL, "kernel32.dll", "msvcrt.dll") or re.fullmatch(r"api-ms-win-crt-[a-z0-9-]+\.dll", name)


def read_tables(objdump_text):
    """The imported names per DLL (lower-case DLL name -> list of names) and the number of entries
    of the export table (functions and names)."""
    imports = {}
    current = None
    for line in objdump_text.splitlines():
        dll = re.match(r"\s*DLL Name: (\S+)", line)
        if dll:
            current = imports.setdefault(dll.group(1).lower(), [])
            continue
        if current is not None:
            # "	9334	    1  ?nativeCall@@YAPEA_KXZ": address, hint or ordinal, name
            entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", line)
            if entry:
                current.append(entry.group(1))
            elif not line.strip() or not line.startswith(("\t", " ")):
                current = None
    # the linker may leave an export directory that lists nothing; what counts are its entries
    counts = re.search(r"Number in:\s*\n\s*Export Address Table\s+([0-9a-f]+)\s*\n"
                       r"\s*\[Name Pointer/Ordinal\] Table\s+([0-9a-f]+)", objdump_text)
    exports = int(counts.group(1), 16) + int(counts.group(2), 16) if counts else 0
    return imports, exports


def problems(objdump_text):
    found = []
    if "file format pei-x86-64" not in objdump_text:
        found.append("not a 64-bit PE image")
    imports, exports = read_tables(objdump_text)
    for dll in sorted(imports):
        if not allowed_dll(dll):
            found.append(f"imports from {dll}")
    host = set(imports.get(HOST_DLL, []))
    for name in sorted(HOST_FUNCTIONS - host):
        found.append(f"does not import {name} from ScriptHookV.dll")
    for name in sorted(host - HOST_FUNCTIONS):
        found.append(f"imports {name} from ScriptHookV.dll, which is none of the host's functions")
    if exports:
        found.append("exports symbols")
    return found


def objdump_tables(objdump, module):
    return subprocess.run([objdump, "-p", module], check=True, capture_output=True, text=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("module")
    arguments = parser.parse_args()
    found = problems(objdump_tables(arguments.objdump, arguments.module))
    for problem in found:
        print(f"{arguments.module}: {problem}")
    if not found:
        print(f"{arguments.module}: imports and exports as the host expects")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
