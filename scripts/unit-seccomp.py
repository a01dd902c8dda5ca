#!/usr/bin/python3
"""Runs a program under the seccomp part of deploy/tablemates.service.

    scripts/unit-seccomp.py PROGRAM [ARGS...]

Applies, as systemd would, the unit's SystemCallFilter= lines (groups
expanded by systemd-analyze syscall-filter), RestrictAddressFamilies= and
MemoryDenyWriteExecute=, with no new privileges, then executes PROGRAM in
the same process. A call outside the filter kills the program with SIGSYS,
where the unit answers EPERM, so that none goes unnoticed. The file-system
and /proc settings need systemd itself and are not applied.

Needs python3-seccomp. To run the end-to-end suites with the worker under
the filter, put a launcher in its place (see OPERATIONS.md, "The unit's sandbox").
"""
import errno
import os
import socket
import subprocess
import sys

import seccomp

UNIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "deploy", "tablemates.service")
PROT_WRITE, PROT_EXEC = 2, 4


def unit_settings(path):
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def syscall_groups():
    out = subprocess.run(["systemd-analyze", "syscall-filter"], capture_output=True, text=True, check=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        entry = line.strip()
        if not entry or entry.startswith("#"):
            continue
        if line.startswith(" "):
            groups[current].append(entry)
        else:
            current = entry
            groups[current] = []
    return groups


def expand(groups, name, seen):
    if not name.startswith("@"):
        return {name}
    if name in seen:
        return set()
    seen.add(name)
    calls = set()
    for entry in groups[name]:
        calls |= expand(groups, entry, seen)
    return calls


def allowed_calls(lines, groups):
    # An allow list first, then "~" lines take calls out of it.
    allowed = set()
    for value in lines:
        deny = value.startswith("~")
        names = set()
        for name in value.lstrip("~").split():
            names |= expand(groups, name, set())
        allowed = allowed - names if deny else allowed | names
    return allowed


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: unit-seccomp.py PROGRAM [ARGS...]")
    settings = unit_settings(UNIT)
    allowed = allowed_calls(settings.get("SystemCallFilter", []), syscall_groups())
    families = {getattr(socket, name) for value in settings.get("RestrictAddressFamilies", [])
                for name in value.split()}
    no_wx = settings.get("MemoryDenyWriteExecute", ["no"])[-1] == "yes"

    f = seccomp.SyscallFilter(defaction=seccomp.TRAP)
    conditional = {"socket"} | ({"mmap", "mprotect", "pkey_mprotect"} if no_wx else set())
    for name in sorted(allowed - conditional):
        try:
            f.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError, OSError):
            pass  # not a call of this architecture
    if "socket" in allowed:
        for family in range(0, 46):
            action = seccomp.ALLOW if family in families else seccomp.ERRNO(errno.EAFNOSUPPORT)
            f.add_rule(action, "socket", seccomp.Arg(0, seccomp.EQ, family))
    if no_wx:
        wx = PROT_WRITE | PROT_EXEC
        for prot in (0, PROT_WRITE, PROT_EXEC):
            f.add_rule(seccomp.ALLOW, "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, wx, prot))
        f.add_rule(seccomp.ERRNO(errno.EPERM), "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, wx, wx))
        for call in ("mprotect", "pkey_mprotect"):
            f.add_rule(seccomp.ALLOW, call, seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, 0))
            f.add_rule(seccomp.ERRNO(errno.EPERM), call, seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, PROT_EXEC))
    f.load()  # sets no_new_privs first
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
