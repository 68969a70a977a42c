#!/usr/bin/env python3
"""The table check itself: it passes the module and refuses a DLL that has each fault it looks for."""

import sys

import pe_check

objdump, module, leaky = sys.argv[1:4]
failures = []

found = pe_check.problems(pe_check.objdump_tables(objdump, module))
if found:
    failures.append(f"{module}: {found}")

expected = {
    "imports from libstdc++-6.dll",
    "exports symbols",
    "imports ?scriptTerminate@@YAXXZ from ScriptHookV.dll, which is none of the host's functions",
}
expected |= {f"does not import {name} from ScriptHookV.dll"
             for name in pe_check.HOST_FUNCTIONS - {"?scriptWait@@YAXK@Z", "?nativeCall@@YAPEA_KXZ"}}
found = set(pe_check.problems(pe_check.objdump_tables(objdump, leaky)))
# the dynamically linked runtime may bring libgcc's DLL too; that is the same fault
found = {problem for problem in found if not problem.startswith("imports from libgcc_s")}
if found != expected:
    failures.append(f"{leaky}: missed {sorted(expected - found)}, unexpected {sorted(found - expected)}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
