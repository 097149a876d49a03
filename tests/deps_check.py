#!/usr/bin/env python3
"""Every library and tool that the build's CMake files look for comes from a
Debian package that scripts/install-deps.sh installs, so `make run` and
`make test` work on a machine that has none of them.
   tests/deps_check.py SOURCE_DIR CMAKE_CACHE

What CMake found is read from the cache: for every find_package, find_library,
find_path, find_file, find_program and pkg_check_modules of the project's own
CMake files, the files and folders it settled on are traced to the package that
owns them (dpkg -S). A package that none of the install lists names fails the
check, unless it is one that every Debian system has (Essential or required)."""
import re
import subprocess
import sys
from pathlib import Path

SKIPPED_DIRS = {"build", ".git"}


def cmake_sources(root):
    for path in root.rglob("*"):
        if path.suffix != ".cmake" and path.name != "CMakeLists.txt":
            continue
        if any(part in SKIPPED_DIRS or part.startswith("build-") for part in path.relative_to(root).parts):
            continue
        yield path


def searched_names(root):
    """Cache prefixes and exact names that the project's own searches write."""
    prefixes, exact = set(), set()
    for path in cmake_sources(root):
        text = re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8"))
        for name, args in re.findall(r"\bfind_package\(\s*(\w+)([^)]*)\)", text):
            prefixes.add(name + "_")
            components = re.search(r"\bCOMPONENTS\b(.*)", args, re.S)
            for component in components[1].split() if components else []:
                prefixes.add(name + component + "_")
        for name in re.findall(r"\bfind_(?:library|path|file|program)\(\s*(\w+)", text):
            exact.add(name)
        for name in re.findall(r"\bpkg_check_modules\(\s*(\w+)", text):
            prefixes.add("pkgcfg_lib_" + name + "_")
    return prefixes, exact


def found_paths(cache, prefixes, exact):
    for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
        m = re.match(r"^([\w.+-]+):(FILEPATH|PATH)=(.*)$", line)
        if not m:
            continue
        name, kind, value = m.groups()
        if name not in exact and not any(name.startswith(p) for p in prefixes):
            continue
        if not value.startswith("/") or value.endswith("-NOTFOUND"):
            continue
        yield name, Path(value)


def owners(path):
    out = subprocess.run(["dpkg-query", "-S", str(path)], capture_output=True, text=True)
    if out.returncode != 0 and str(path).startswith("/usr/"):
        # With a merged /usr, dpkg knows /usr/bin/gzip as /bin/gzip.
        return owners(Path(str(path)[len("/usr"):])) if (Path("/") / str(path)[5:]).exists() else set()
    if out.returncode != 0:
        return set()
    found = set()
    for line in out.stdout.splitlines():
        if ": " in line:
            for pkg in line.split(": ", 1)[0].split(", "):
                found.add(pkg.split(":")[0].strip())
    return found


def owning_package(path):
    """The one package a found file or folder belongs to, or None when the
    path says nothing of it (a folder every package shares, /usr/include)."""
    if path.is_dir():
        configs = sorted(path.glob("*Config.cmake")) + sorted(path.glob("*-config.cmake"))
        if configs:
            path = configs[0]
    candidates = owners(path)
    return next(iter(candidates)) if len(candidates) == 1 else None


def listed_packages(script):
    text = re.sub(r"#[^\n]*", "", script.read_text(encoding="utf-8"))
    packages = set()
    for body in re.findall(r"\b\w+_pkgs=\(([^)]*)\)", text):
        packages.update(body.split())
    return packages


def always_present(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Essential} ${Priority}", package],
                         capture_output=True, text=True)
    return out.returncode == 0 and (out.stdout.startswith("yes") or out.stdout.endswith("required"))


def main():
    root, cache = Path(sys.argv[1]), Path(sys.argv[2])
    prefixes, exact = searched_names(root)
    listed = listed_packages(root / "scripts" / "install-deps.sh")
    missing, checked = [], 0
    for name, path in found_paths(cache, prefixes, exact):
        package = owning_package(path)
        if package is None:
            continue
        checked += 1
        if package not in listed and not always_present(package):
            missing.append(f"{name}={path}: package {package}")
    if checked == 0:
        print("deps_check: no searched path traced to a package (is dpkg there?)")
        return 1
    if missing:
        print("The build looks for these, but no list of scripts/install-deps.sh names their package:")
        print("\n".join("  " + m for m in missing))
        return 1
    print(f"deps_check: {checked} found paths, every package listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
