#!/usr/bin/env python3
"""Every library linked into a shipped .exe has its notice in licenses/: the
libraries on each program's link line (the build's link.txt and the
response files it names) and those the compiler adds by itself, against the
notices data/windows.cmake lists (library-notices.txt: library, notice or
"-" for the system's own DLLs), and those notices against a real install.
A notice listed for no library that is linked is stale and fails too.
   tests/windows/notices_check.py BUILD_DIR NOTICE_MAP IMPLICIT_LIBS LINK_TXT..."""
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

OWN_LIBRARY = re.compile(r"^pixmill_")


def link_words(link_txt):
    """The words of the link command (the line that names the compiler),
    with each @response file's words in its place."""
    folder = link_txt.parent
    # link.txt runs in the target's build folder, two levels above it.
    base = folder.parent.parent
    words = []
    for line in link_txt.read_text().splitlines():
        if " -o " not in line:
            continue
        for word in shlex.split(line):
            if word.startswith("@"):
                words += shlex.split((base / word[1:]).read_text())
            else:
                words.append(word)
    return words


def library_name(word):
    """X for -lX and for a path to libX.a (or X.lib); None otherwise."""
    if word.startswith("-l"):
        return word[2:]
    m = re.search(r"(?:^|/)lib([^/]+?)(?:\.dll)?\.a$", word) or re.search(r"(?:^|/)([^/]+)\.lib$", word)
    return m.group(1) if m else None


def linked_libraries(link_txt):
    names = {library_name(w) for w in link_words(link_txt)}
    return {n for n in names if n and not OWN_LIBRARY.match(n)}


def read_map(path):
    notices = {}
    for line in Path(path).read_text().splitlines():
        if line.strip():
            library, notice = line.split()
            notices.setdefault(library, set()).add(notice)
    return notices


def installed_notices(build):
    with tempfile.TemporaryDirectory() as stage:
        subprocess.run(["cmake", "--install", str(build), "--prefix", stage], check=True,
                       stdout=subprocess.DEVNULL)
        folder = Path(stage, "licenses")
        return {p.name for p in folder.iterdir() if p.stat().st_size > 0} if folder.is_dir() else set()


def main():
    build, notice_map, implicit = Path(sys.argv[1]), sys.argv[2], sys.argv[3].split(";")
    notices = read_map(notice_map)
    problems = []
    linked = set(n for n in implicit if n)
    for link_txt in map(Path, sys.argv[4:]):
        if not link_txt.exists():
            problems.append(f"{link_txt}: missing (the check reads the Makefile generator's link lines)")
            continue
        libraries = linked_libraries(link_txt)
        if not libraries:
            problems.append(f"{link_txt}: no library found on the link line")
        linked |= libraries
        program = link_txt.parent.name.removesuffix(".dir")
        for library in sorted(libraries | set(n for n in implicit if n)):
            if library not in notices:
                problems.append(f"{program}: {library} is linked in, but data/windows.cmake lists no notice for it")
    present = installed_notices(build)
    for library, names in sorted(notices.items()):
        for name in sorted(names - {"-"}):
            if name not in present:
                problems.append(f"{library}: its notice {name} is not installed into licenses/")
    wanted = {name for library in linked for name in notices.get(library, set())}
    for name in sorted(present - wanted):
        problems.append(f"licenses/{name}: no library linked into the programs needs it")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"notices: {len(linked)} libraries linked, {len(present)} notices installed, none missing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
