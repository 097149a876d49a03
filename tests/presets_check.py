#!/usr/bin/env python3
"""The Makefile's builds and CMakePresets.json's configure presets describe
the same configurations: folder, toolchain, compilers and every cache
variable (an option left out counts as its default in CMakeLists.txt).
   tests/presets_check.py SOURCE_DIR"""
import json
import re
import sys
from pathlib import Path

# Preset name -> the Makefile target whose recipe configures that build.
TARGETS = {
    "release": "$(BUILD)/Makefile",
    "asan": "test-asan",
    "fuzz": "test-fuzz",
    "windows": "windows",
    "package": "package",
    "bench": "bench",
}


def makefile_defaults(text):
    return dict(re.findall(r"^([A-Z_]+)[ \t]*\?=[ \t]*(.*?)[ \t]*$", text, re.M))


def expand(value, defaults):
    value = re.sub(r"\$\(abspath \$\(([A-Z_]+)\)\)", lambda m: "${sourceDir}/" + defaults[m[1]], value)
    return re.sub(r"\$\(([A-Z_]+)\)", lambda m: defaults.get(m[1], m[0]), value)


def recipe(text, target):
    lines = text.split("\n")
    start = lines.index(next(l for l in lines if l.startswith(target + ":")))
    body = []
    for line in lines[start + 1:]:
        if not line.startswith("\t"):
            break
        body.append(line[1:])
    return "\n".join(body).replace("\\\n", " ")


def configure_line(body):
    for line in body.split("\n"):
        if re.search(r"\bcmake -S \. -B ", line):
            return line
    return None


def options_in(cmakelists):
    return {m[0]: m[1] for m in re.findall(r'option\((\w+) "[^"]*" (ON|OFF)\)', cmakelists)}


def described(line, defaults, options):
    """What one Makefile configure line sets, as a preset would say it."""
    line = expand(line, defaults)
    seen = {"env": {}, "vars": dict(options)}
    for name, value in re.findall(r"\b(CC|CXX)=(\S+)", line.split("cmake -S")[0]):
        seen["env"][name] = value
    seen["binaryDir"] = "${sourceDir}/" + re.search(r"-B (\S+)", line)[1]
    for name, value in re.findall(r"-D(\w+)=(\"[^\"]*\"|\S+)", line):
        value = value.strip('"')
        if name == "CMAKE_TOOLCHAIN_FILE":
            seen["toolchainFile"] = "${sourceDir}/" + value
        elif "$$(" not in value:  # flags from dpkg-buildflags, added on top
            seen["vars"][name] = value
    return seen


def preset_view(preset, options):
    view = {"env": preset.get("environment", {}), "vars": dict(options),
            "binaryDir": preset["binaryDir"]}
    view["vars"].update(preset.get("cacheVariables", {}))
    if "toolchainFile" in preset:
        view["toolchainFile"] = preset["toolchainFile"]
    return view


def main():
    source = Path(sys.argv[1])
    makefile = (source / "Makefile").read_text()
    options = options_in((source / "CMakeLists.txt").read_text())
    presets = {p["name"]: p for p in json.loads((source / "CMakePresets.json").read_text())["configurePresets"]}
    defaults = makefile_defaults(makefile)
    failures = []
    if set(presets) != set(TARGETS):
        failures.append(f"presets {sorted(presets)} are not the builds {sorted(TARGETS)}")
    for name, target in TARGETS.items():
        line = configure_line(recipe(makefile, target))
        if not line or name not in presets:
            failures.append(f"{name}: no configure line in the Makefile's {target}")
            continue
        made, preset = described(line, defaults, options), preset_view(presets[name], options)
        for key in sorted(set(made) | set(preset)):
            mine, theirs = made.get(key), preset.get(key)
            if isinstance(mine, dict) and isinstance(theirs, dict):
                for var in sorted(set(mine) | set(theirs)):
                    if mine.get(var) != theirs.get(var):
                        failures.append(f"{name} {var}: Makefile {mine.get(var)}, preset {theirs.get(var)}")
            elif mine != theirs:
                failures.append(f"{name} {key}: Makefile {mine}, preset {theirs}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
