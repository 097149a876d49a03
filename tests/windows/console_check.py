#!/usr/bin/env python3
"""pixmill-convert.exe as a Windows console program, under Wine.

Paths written with '/' or with both separators name the same files as with
'\\' (the output of C:/.../发票.bmp is 发票.Png in the output folder); '*' and
'?' in the last part of an argument, which cmd hands over as typed, stand
for the matching names in name order, quoted or not; a pattern that matches
nothing, or one in a folder part, stays as it is and reports SourceNotFound;
/? shows the usage; with no arguments, from cmd it is a usage error, and in
a console of its own (a double click) no error.

    console_check.py WINE_RUN WINE_DIR PIXMILL_CONVERT_EXE
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def windows_path(path, sep="\\"):
    return "Z:" + path.replace("/", sep)


class Wine:
    def __init__(self, wine_run, wine_dir, exe):
        self.wine_run, self.wine_dir = os.path.abspath(wine_run), os.path.abspath(wine_dir)
        self.exe = windows_path(os.path.abspath(exe))

    def run(self, args, cwd, through_cmd=False):
        """The program with `args`, or with through_cmd the command line
        `args` joined by spaces, as typed into cmd (in a batch file, so that
        no quoting of ours comes between)."""
        if through_cmd:
            batch = os.path.join(cwd, "typed.cmd")
            with open(batch, "wb") as f:
                f.write(("@" + " ".join([self.exe] + args) + "\r\n@exit /b %errorlevel%\r\n").encode("gbk"))
            command = ["cmd", "/c", windows_path(batch)]
        else:
            command = [self.exe] + args
        done = subprocess.run([self.wine_run, self.wine_dir] + command, cwd=cwd,
                              capture_output=True, stdin=subprocess.DEVNULL)
        # Redirected, the program writes UTF-8 whatever the code page.
        decode = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
        return done.returncode, decode(done.stdout), decode(done.stderr)


def main():
    wine = Wine(*sys.argv[1:4])
    failures = []

    def check(label, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + label)
        if not ok:
            failures.append(f"{label}\n{detail}")

    with tempfile.TemporaryDirectory(prefix="pixmill-console-") as root:
        picture = Image.new("RGB", (12, 7), (200, 30, 40))
        scans = os.path.join(root, "扫描")
        pics = os.path.join(root, "pics")
        os.makedirs(os.path.join(pics, "sub"))
        os.mkdir(scans)
        picture.save(os.path.join(scans, "发票.bmp"))
        for name in ["z.jpg", "Y.JPG", "x.jpg", "ab.png", "a1.png", "abc.png", "sub/inner.jpg"]:
            picture.save(os.path.join(pics, name))

        # -- separators: forward, mixed, and the output folder written either way
        invoice_forward = windows_path(os.path.join(scans, "发票.bmp"), "/")
        invoice_mixed = windows_path(scans) + "/发票.bmp"
        for label, source, out in (("forward slashes", invoice_forward, "fwd"),
                                   ("mixed separators", invoice_mixed, "mixed")):
            out_dir = os.path.join(root, out)
            os.mkdir(out_dir)
            code, text, err = wine.run(["-f", "png", "-o", windows_path(out_dir, "/"), source], root)
            wanted = f"Converted {source} {windows_path(out_dir, '/')}\\发票.Png\n"
            check(f"{label}: {source} -> 发票.Png", code == 0 and text == wanted and
                  os.listdir(out_dir) == ["发票.Png"], f"exit {code}\n{text}{err}{os.listdir(out_dir)}")

        # -- wildcards, typed into cmd: expanded by the program itself
        def converted(text):
            return [line.split(" ")[1] for line in text.splitlines() if line.startswith("Converted ")]

        out_dir = windows_path(os.path.join(root, "wild"))
        os.mkdir(os.path.join(root, "wild"))
        for label, args, code_wanted, sources in (
                ("*.jpg in name order, any letter case", ["*.jpg"], 0, ["x.jpg", "Y.JPG", "z.jpg"]),
                ("a quoted \"*.jpg\" alike", ['"*.jpg"'], 0, ["x.jpg", "Y.JPG", "z.jpg"]),
                ("a?.png takes one character", ["a?.png"], 0, ["a1.png", "ab.png"]),
                ("forward slashes before the pattern", [windows_path(pics, "/") + "/a?.png"], 0,
                 [windows_path(pics, "/") + "/a1.png", windows_path(pics, "/") + "/ab.png"])):
            code, text, err = wine.run(["-f", "bmp", "-o", out_dir] + args, pics, through_cmd=True)
            check(f"cmd: {label}", code == code_wanted and converted(text) == sources,
                  f"exit {code}\n{text}{err}")
        for label, pattern in (("a pattern matching nothing stays", "*.gif"),
                               ("a pattern in a folder part stays", "s?b/*.jpg")):
            code, text, err = wine.run(["-f", "bmp", "-o", out_dir, pattern], pics, through_cmd=True)
            check(f"cmd: {label}", code == 1 and text.startswith(f"SourceNotFound {pattern} "),
                  f"exit {code}\n{text}{err}")

        # -- /? and no arguments
        code, text, err = wine.run(["/?"], root, through_cmd=True)
        check("/? shows the usage", code == 0 and text.startswith("usage: pixmill-convert") and
              "Windows: / and \\ both separate folders" in text, f"exit {code}\n{text}{err}")
        code, text, err = wine.run([], root, through_cmd=True)
        check("no arguments from cmd: a usage error", code == 2 and "no output format" in err,
              f"exit {code}\n{text}{err}")

        # -- no arguments in a console of its own (here one without a window,
        # which gives no key: own_console_check.sh waits for one under X)
        done = subprocess.run([wine.wine_run, wine.wine_dir, "cmd", "/c", "start", "/wait", wine.exe],
                              cwd=root, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        check("no arguments in a console of its own: the usage, no usage error", done.returncode == 0,
              f"exit {done.returncode}")

    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
