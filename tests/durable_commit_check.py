"""Outputs survive a power loss right after "Converted": the calls a run makes
are recorded with strace, and for every output its work file's data is on the
disk before the rename that gives it its name, the folder it was renamed into
is synced (fsync) after that rename, and its status line comes after both.
Outputs are published in batches: a work file's data is on the disk when it
was synced itself (fdatasync) or when a sync of its whole file system (syncfs)
began after its last write and ended before the rename, its own write-back
error then asked for (sync_file_range). The window's run into mirrored
sub-folders and its settings file the same.

    durable_commit_check.py PIXMILL_CONVERT CORE_TESTS [APP_TESTS]

CORE_TESTS: the window-free core's test program, whose DurableJob test runs
the window's job; APP_TESTS: the window's, whose settings test saves a file.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

CLI = sys.argv[1]
CORE_TESTS = sys.argv[2]
APP_TESTS = sys.argv[3] if len(sys.argv) > 3 else None
SKIP = 77
CALLS = ("fdatasync,fsync,syncfs,sync_file_range,rename,renameat,renameat2,"
         "write,writev,pwrite64,pwritev,pwritev2")
WRITES = ("write", "writev", "pwrite64", "pwritev", "pwritev2")
WORK_NAME = re.compile(r"^\.pixmill-\d+-\d+\.part$")
CALL = re.compile(r"^(\w+)\((.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
FD_PATH = re.compile(r"^\d+<(.*)>$")


class Call:
    def __init__(self, tid, name, start):
        self.tid, self.name, self.start, self.end, self.text = tid, name, start, start, ""

    def ok(self):
        return re.search(r"\) += 0$", self.text) is not None

    def args(self):
        """The arguments: a descriptor as the path strace shows for it, a string unquoted."""
        inside = self.text[: self.text.rfind(")")]
        out = []
        for part in re.findall(r'"(?:[^"\\]|\\.)*"|[^,]+', inside):
            part = part.strip()
            if part.startswith('"'):
                out.append(part[1:-1])
            else:
                m = FD_PATH.match(part)
                out.append(m.group(1) if m else part)
        return out


def traced(command, trace, env=None):
    """Runs `command` under strace; the calls in the order they started."""
    env = dict(env or os.environ)
    # The leak checker cannot run under ptrace; the other tests run it.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    subprocess.run(["strace", "-f", "-qq", "-y", "-s", "65536", "-e", "signal=none", "-e", "trace=" + CALLS,
                    "-o", trace] + command, check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return parse(trace)


def parse(trace):
    calls, pending = [], {}
    with open(trace) as lines:
        for index, line in enumerate(lines):
            tid, _, rest = line.rstrip("\n").partition(" ")
            rest = rest.strip()
            resumed = RESUMED.match(rest)
            if resumed:
                call = pending.pop(tid)
                call.text += resumed.group(2)
                call.end = index
                continue
            m = CALL.match(rest)
            if not m:
                continue
            call = Call(int(tid), m.group(1), index)
            if rest.endswith("<unfinished ...>"):
                call.text = m.group(2)[: -len("<unfinished ...>")].rstrip()
                pending[tid] = call
            else:
                call.text = m.group(2)
            calls.append(call)
    return calls


def publishes(calls):
    """The successful renames of work files: (call, work path, folder, new name)."""
    out = []
    for c in calls:
        if c.name in ("renameat", "renameat2") and c.ok():
            a = c.args()
            if WORK_NAME.match(a[1]):
                out.append((c, os.path.join(a[0], a[1]), a[2], a[3]))
    return out


def data_sync_problem(calls, rename, work):
    """What is wrong with the way `work`'s data reached the disk before `rename`; None."""
    before = [c for c in calls if c.end < rename.start and c.ok()]
    if any(c.name == "fdatasync" and c.args()[0] == work for c in before):
        return None
    last_write = max((c.end for c in calls if c.name in WRITES and c.args()[0] == work), default=-1)
    covering = [c for c in before if c.name == "syncfs" and c.start > last_write]
    if not covering:
        return "without its data synced first"
    first_end = min(c.end for c in covering)
    if any(c.name == "sync_file_range" and c.args()[0] == work and c.start > first_end for c in before):
        return None
    return "with its own write-back error unchecked after the file system's sync"


def status_lines(calls):
    """The status lines the run wrote to its standard output: (call, destination)."""
    out = []
    for c in calls:
        if c.name != "write" or not c.text.startswith("1<") or "= -1" in c.text:
            continue
        text = c.args()[1].encode().decode("unicode_escape")
        for line in text.split("\n"):
            fields = line.split(" ")
            if len(fields) >= 3:
                out.append((c, fields[2].rstrip(":")))
    return out


def check_run(calls, lines=None):
    """The order of the syncs, renames and status lines of one run; the problems found."""
    problems = []
    renamed_into = {}
    said = {os.path.realpath(dest): c for c, dest in (lines or [])}
    for rename, work, folder, name in publishes(calls):
        renamed_into.setdefault(folder, []).append(rename)
        problem = data_sync_problem(calls, rename, work)
        if problem:
            problems.append("%s: renamed to %s %s" % (work, name, problem))
        synced = [c for c in calls if c.name == "fsync" and c.ok() and c.args()[0] == folder
                  and c.start > rename.end]
        if not synced:
            problems.append("%s: not synced after %s was renamed into it" % (folder, name))
        line = said.get(os.path.join(folder, name))
        if lines is not None and not line:
            problems.append("%s: no status line names it" % os.path.join(folder, name))
        elif line and synced and line.start < min(c.end for c in synced):
            problems.append("%s: said before its folder's sync" % os.path.join(folder, name))
    for folder, renames in renamed_into.items():
        syncs = [c for c in calls if c.name == "fsync" and c.ok() and c.args()[0] == folder]
        if len(syncs) > len(renames):
            problems.append("%s: synced %d times for %d names" % (folder, len(syncs), len(renames)))
    return problems, renamed_into


def write_sources(src):
    for rel, size in [("a.bmp", (5, 3)), ("b.bmp", (2, 7)), ("sub/c.bmp", (4, 4)),
                      ("sub/d.bmp", (3, 1)), ("sub/deeper/e.bmp", (6, 2))]:
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        Image.new("RGB", size, (len(rel) * 20, 80, 160)).save(path)


def check_cli(tmp):
    """Fresh outputs, replaced ones, numbered ones, and skipped ones."""
    src, out = os.path.join(tmp, "src"), os.path.join(tmp, "out")
    write_sources(src)
    folders = {out, os.path.join(out, "sub"), os.path.join(out, "sub", "deeper")}
    problems = []
    # Each case: the rule, the names published per folder (none: nothing synced at all).
    cases = [
        ("replace", {out: ["a.Png", "b.Png"], os.path.join(out, "sub"): ["c.Png", "d.Png"],
                     os.path.join(out, "sub", "deeper"): ["e.Png"]}),  # new
        ("replace", None),  # over what the first run wrote
        ("rename", {out: ["a_2.Png", "b_2.Png"], os.path.join(out, "sub"): ["c_2.Png", "d_2.Png"],
                    os.path.join(out, "sub", "deeper"): ["e_2.Png"]}),
        ("skip", {}),
    ]
    for number, (rule, expected) in enumerate(cases):
        trace = os.path.join(tmp, "trace%d" % number)
        proc_calls = traced([CLI, "-f", "png", "-r", "-j", "3", "--if-exists", rule, "-o", out, src],
                            trace)
        found, renamed_into = check_run(proc_calls, status_lines(proc_calls))
        problems += ["--if-exists %s (run %d): %s" % (rule, number + 1, p) for p in found]
        published = {f: sorted(name for _, _, g, name in publishes(proc_calls) if g == f)
                     for f in renamed_into}
        if expected is None:
            expected = cases[0][1]
        if published != expected:
            problems.append("--if-exists %s (run %d): published %s, expected %s"
                            % (rule, number + 1, published, expected))
        if rule == "skip" and any(c.name in ("fdatasync", "fsync", "syncfs") for c in proc_calls):
            problems.append("--if-exists skip: a run that published nothing waited for the disk")
        if not folders >= set(published):
            problems.append("renames outside the output folders: %s" % sorted(published))
    return problems


def traced_test(program, test_filter, tmp, name):
    """One test of a test program under strace, in a temporary folder of its own."""
    scratch = os.path.join(tmp, name)
    os.mkdir(scratch)
    env = {**os.environ, "TMPDIR": scratch, "TMP": scratch}
    return traced([program, "--gtest_filter=" + test_filter], os.path.join(tmp, name + "-trace"), env)


def check_window_job(tmp):
    """The window's job into 40 mirrored sub-folders and the output folder."""
    calls = traced_test(CORE_TESTS, "DurableJob.*", tmp, "job")
    problems, renamed_into = check_run(calls)
    if len(renamed_into) != 41 or sum(len(r) for r in renamed_into.values()) != 81:
        problems.append("published %d files into %d folders, not 81 into 41"
                        % (sum(len(r) for r in renamed_into.values()), len(renamed_into)))
    return ["window job: " + p for p in problems]


def check_settings(tmp):
    """The settings test's save: the new file's data, the rename, then its folder."""
    calls = traced_test(APP_TESTS, "RunOptionsFile.*", tmp, "settings")
    problems = []
    saves = [c for c in calls if c.name in ("rename", "renameat", "renameat2") and c.ok()
             and c.args()[-2 if c.name == "rename" else 1].endswith("pixmill.ini.new")]
    if not saves:
        return ["the settings test saved no settings file"]
    for save in saves:
        a = save.args()
        work, target = (a[0], a[1]) if save.name == "rename" else (os.path.join(a[0], a[1]),
                                                                   os.path.join(a[2], a[3]))
        work, target = os.path.realpath(work), os.path.realpath(target)
        if not any(c.name == "fdatasync" and c.ok() and os.path.realpath(c.args()[0]) == work
                   and c.tid == save.tid and c.end < save.start for c in calls):
            problems.append("settings: %s renamed without its data synced first" % work)
        folder = os.path.dirname(target)
        if not any(c.name == "fsync" and c.ok() and os.path.realpath(c.args()[0]) == folder
                   and c.start > save.end for c in calls):
            problems.append("settings: %s not synced after the rename" % folder)
    return problems


def main():
    if not shutil.which("strace"):
        print("strace is not installed (scripts/install-deps.sh test)")
        return SKIP
    probe = subprocess.run(["strace", "-qq", "-e", "trace=none", "true"], capture_output=True)
    if probe.returncode != 0:
        print("strace cannot trace here:", probe.stderr.decode(errors="replace").strip())
        return SKIP
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        problems += check_cli(os.path.realpath(tmp))
        problems += check_window_job(os.path.realpath(tmp))
        if APP_TESTS:
            problems += check_settings(os.path.realpath(tmp))
    for p in problems:
        print("FAIL", p)
    if not problems:
        print("every output synced before its rename, its folder after it, its line after both")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
