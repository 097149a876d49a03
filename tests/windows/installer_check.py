#!/usr/bin/env python3
"""The installer under Wine, silently, in a Wine prefix of its own: a
per-user install (files, Start-menu and Send To shortcuts, the uninstall
entry, the context-menu verbs), a conversion by the installed
pixmill-convert.exe, an upgrade over it that keeps the window's settings and
the choices made, a silent uninstall that leaves the settings and nothing
else; then the same for every user (Wine's user holds administrator rights).
   tests/windows/installer_check.py WINE_RUN WINE_DIR SETUP_EXE FIXTURE_JPG"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Pixmill"
IMAGE_TYPES = ".jpg .jpeg .jpe .jfif .bmp .dib .tif .tiff .png .pcx .pcd .gif .heic .heif .avif .webp .jxl".split()
PROGRAM_FILES = ["pixmill.exe", "pixmill-convert.exe", "uninstall.exe", "README.txt", "LICENSE.txt",
                 "licenses/giflib.txt", "licenses/zlib.txt"]
# The keys the installer may touch; the rest of Wine's registry moves on
# its own (devices, time zones).
WATCHED_KEYS = re.compile(r"Pixmill|SystemFileAssociations|Classes\\\\Directory|CurrentVersion\\\\Uninstall")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Prefix:
    def __init__(self, wine_run, folder):
        self.wine_run, self.folder = wine_run, Path(folder).resolve()
        self.prefix = self.folder / "prefix"
        self.drive = self.prefix / "drive_c"

    def init(self):
        # A run that failed half-way may have left an installation behind.
        dirty = self.folder / "in-use"
        if dirty.exists():
            shutil.rmtree(self.prefix, ignore_errors=True)
        self.folder.mkdir(parents=True, exist_ok=True)
        subprocess.run([self.wine_run, str(self.folder), "--init"], check=True)
        dirty.touch()

    def done(self):
        (self.folder / "in-use").unlink(missing_ok=True)

    def run(self, *args):
        out = subprocess.run([self.wine_run, str(self.folder), *args], capture_output=True, text=True,
                             errors="replace")
        return out.returncode, out.stdout + out.stderr

    def settle(self):
        """Waits for the Wine server to end, which writes the registry files."""
        subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": str(self.prefix)})

    def profile(self):
        users = [p for p in (self.drive / "users").iterdir() if p.name != "Public"]
        return users[0]

    def files(self):
        found = set()
        for root, dirs, names in os.walk(self.drive):
            # Wine's own files, and the uninstaller's copy of itself, which
            # runs from the temporary folder and goes at the next restart
            # (or with the next uninstaller's).
            dirs[:] = [d for d in dirs if Path(root, d) != self.drive / "windows" and
                       not re.fullmatch(r"~nsu\d*\.tmp", d)]
            for name in dirs + names:
                found.add(str(Path(root, name).relative_to(self.drive)))
        return found

    def registry(self):
        """Key names and their values, of the keys WATCHED_KEYS picks."""
        self.settle()
        keys = {}
        for hive in ("user.reg", "system.reg"):
            current = None
            for line in (self.prefix / hive).read_text(encoding="ascii", errors="replace").splitlines():
                header = re.match(r"^\[(.*)\] \d+$", line)
                if header:
                    name = hive + ":" + header.group(1)
                    current = name if WATCHED_KEYS.search(name) else None
                    if current:
                        keys[current] = []
                elif current and line[:1] in ('"', "@"):
                    keys[current].append(line)
        return keys

    def snapshot(self):
        return self.files(), self.registry()


def value(keys, key, name):
    start = "@=" if name == "@" else f'"{name}"='
    for line in keys.get(key, []):
        if line.startswith(start):
            return line.split("=", 1)[1]
    return None


def reg_key(hive, path):
    return hive + ":" + path.replace("\\", "\\\\")


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def installed_tree(prefix, folder, hive, context_menu):
    """What an installation into `folder` must have made."""
    files, keys = prefix.snapshot()
    profile = prefix.profile().relative_to(prefix.drive)
    for name in PROGRAM_FILES:
        check(str(folder / name) in files, f"{folder / name} missing")
    menu = (profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" if hive == "user.reg"
            else Path("ProgramData/Microsoft/Windows/Start Menu/Programs"))
    check(str(menu / "Pixmill.lnk") in files, f"no Start-menu shortcut {menu / 'Pixmill.lnk'}")
    send_to = profile / "AppData/Roaming/Microsoft/Windows/SendTo/Pixmill.lnk"
    check(str(send_to) in files, f"no Send To shortcut {send_to}")
    entry = reg_key(hive, UNINSTALL)
    if check(entry in keys, f"no uninstall entry {entry}"):
        for name in ("DisplayName", "Publisher", "DisplayVersion", "EstimatedSize", "DisplayIcon",
                     "UninstallString", "QuietUninstallString", "InstallLocation"):
            check(value(keys, entry, name) is not None, f"uninstall entry without {name}")
        quiet = value(keys, entry, "QuietUninstallString") or ""
        check(quiet.endswith(' /S"') and "uninstall.exe" in quiet, f"QuietUninstallString {quiet}")
        size = value(keys, entry, "EstimatedSize") or "dword:0"
        check(int(size.split(":")[1], 16) > 10000, f"EstimatedSize {size} (KB) too small")
    for kind in IMAGE_TYPES + ["Directory"]:
        base = r"Software\Classes\Directory" if kind == "Directory" else \
            rf"Software\Classes\SystemFileAssociations\{kind}"
        command = reg_key(hive, base + r"\shell\Pixmill\command")
        has = command in keys
        check(has == context_menu, f"context-menu verb for {kind}: {'missing' if context_menu else 'unasked'}")
        if has:
            shown = value(keys, command, "@") or ""
            check("pixmill.exe" in shown and "%1" in shown, f"verb command {shown}")
    return files, keys


def convert_with(prefix, program, fixture):
    with tempfile.TemporaryDirectory() as scratch:
        code, text = prefix.run(program, "-f", "png", "-o", windows_path(scratch), windows_path(fixture))
        outputs = list(Path(scratch).glob("*.Png"))
        if check(code == 0 and len(outputs) == 1, f"installed pixmill-convert.exe: exit {code}, {text}"):
            check(outputs[0].read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", "the output is no PNG")


def compare(before, after, what):
    files_before, keys_before = before
    files_after, keys_after = after
    left = sorted(files_after - files_before)
    check(not left, f"{what} left files behind: {left}")
    gone = sorted(files_before - files_after)
    check(not gone, f"{what} removed files it had not made: {gone}")
    check(keys_after == keys_before,
          f"{what} changed the registry: left {sorted(set(keys_after) - set(keys_before))}, "
          f"removed {sorted(set(keys_before) - set(keys_after))}")


def per_user(prefix, setup, fixture):
    before = prefix.snapshot()
    profile = prefix.profile()
    folder = (profile / "AppData/Local/Programs/Pixmill").relative_to(prefix.drive)
    code, text = prefix.run(setup, "/S", "/CurrentUser", "/ContextMenu")
    check(code == 0, f"per-user install: exit {code} {text}")
    installed_tree(prefix, folder, "user.reg", context_menu=True)
    convert_with(prefix, "C:\\" + str(folder / "pixmill-convert.exe").replace("/", "\\"), fixture)

    # The window's settings, and an upgrade over the installation.
    settings = profile / "AppData/Roaming/Pixmill/pixmill.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_bytes(b"format=png\r\nquality=90\r\n")
    code, text = prefix.run(setup, "/S", "/CurrentUser")
    check(code == 0, f"upgrade: exit {code} {text}")
    # The choices of the first install stay: the context menu was chosen.
    installed_tree(prefix, folder, "user.reg", context_menu=True)
    check(settings.read_bytes() == b"format=png\r\nquality=90\r\n", "the upgrade changed the settings")

    code, text = prefix.run("C:\\" + str(folder / "uninstall.exe").replace("/", "\\"), "/S")
    check(code == 0, f"per-user uninstall: exit {code} {text}")
    prefix.settle()  # the uninstaller runs on from a copy of itself
    check(settings.exists(), "the silent uninstall removed the settings")
    settings.unlink()
    settings.parent.rmdir()
    compare(before, prefix.snapshot(), "the per-user uninstall")


def all_users(prefix, setup):
    before = prefix.snapshot()
    folder = Path("Program Files/Pixmill")
    code, text = prefix.run(setup, "/S", "/AllUsers")
    check(code == 0, f"install for all users: exit {code} {text}")
    installed_tree(prefix, folder, "system.reg", context_menu=False)
    code, text = prefix.run("C:\\Program Files\\Pixmill\\uninstall.exe", "/S")
    check(code == 0, f"uninstall for all users: exit {code} {text}")
    prefix.settle()
    compare(before, prefix.snapshot(), "the uninstall for all users")


def main():
    wine_run, folder, setup, fixture = sys.argv[1:5]
    prefix = Prefix(wine_run, folder)
    prefix.init()
    setup = windows_path(Path(setup).resolve())
    per_user(prefix, setup, Path(fixture).resolve())
    all_users(prefix, setup)
    if failures:
        print("\n".join(failures))
        return 1
    prefix.done()
    print("installer: per-user install, upgrade and uninstall, and for all users, as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
