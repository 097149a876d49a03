"""pixmill-convert side by side with the in-process JPEG floor, vips and
GraphicsMagick, in one run, printed as one table.

    /usr/bin/python3 bench/compare.py BUILD_DIR

Every measurement is repeated (BENCH_REPEATS, default 3; at least 5 for the
short one-core and BMP cases) with the cases of a group interleaved, and the
median is reported. Peers are run once per file,
N at a time with xargs -P N; pixmill-convert runs the same files with -j N.
Everything is pinned with taskset: one core, two cores, and every core this
process may use. Each case converts BENCH_FILES photo-like 3000 x 2000 JPEGs
per core it runs on (the one-core cases twice as many), so that it measures
throughput: with about one file per core a run lasts as long as its slowest
file, and start-up and the stragglers decide the result.

Environment:
  BENCH_FILES     files per core (default 6)
  BENCH_REPEATS   repeats per case (default 3)
  BENCH_BASELINE  another pixmill-convert binary, measured beside ours as
                  "before" (for comparing two builds in the same run)
  BENCH_FORMATS   the formats of part 2, comma-separated (default: all ten)
  BENCH_SECTIONS  which parts to run, comma-separated: "formats" (parts 1 to
                  3) and "png" (part 4); default both
  BENCH_LARGE     the side of part 4's one large picture (default 20000)
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
CLI = os.path.join(BUILD, "cli", "pixmill-convert")
FLOOR = os.path.join(BUILD, "bench", "jpeg_floor")
BASELINE = os.environ.get("BENCH_BASELINE", "")
FILES_PER_CORE = int(os.environ.get("BENCH_FILES", "6"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
SHORT_REPEATS = max(5, REPEATS)  # one-core CPU and BMP cases: short runs, noisier
WORK = os.path.join(HERE, "out", "compare")
CORPUS = os.path.join(HERE, "out", "jpeg-corpus")
LARGE_BMP = os.path.join(HERE, "out", "large-6000x4000.bmp")
LARGE_SIDE = int(os.environ.get("BENCH_LARGE", "20000"))
LARGE_JPEG = os.path.join(HERE, "out", "large-%d.jpg" % LARGE_SIDE)
SECTIONS = os.environ.get("BENCH_SECTIONS", "formats,png").split(",")
# The PNG peers at our settings: interlaced, zlib level 6, adaptive filters.
PNG_PEERS = [
    ("vips", "vips pngsave {i} {o} --interlace --compression 6 --filter all --strip"),
    ("gm", "gm convert {i} -interlace Line -quality 65 {o}"),
    ("magick", "/usr/bin/convert {i} -interlace PNG -quality 65 -strip {o}"),
]
GOAL_PNG = 3.0

CORES = sorted(os.sched_getaffinity(0))
FILES = FILES_PER_CORE * len(CORES)
ALL = ",".join(map(str, CORES))
TWO = ",".join(map(str, CORES[:2]))
ONE = str(CORES[0])

# Target formats: -f name, extension, and the peers' commands for one file
# (None: the peer cannot write the format). Settings follow ours: JPEG at
# quality 75 with optimized Huffman tables and no metadata, interlaced PNG at
# zlib level 6 with adaptive filters, uncompressed TIFF, RLE PCX, SGI without
# RLE, 40-byte-header BMP, plain PBM, raw PGM and PPM.
FORMATS = [
    ("jpg", "jpg",
     "vips jpegsave {i} {o} --Q 75 --optimize-coding --strip",
     "gm convert {i} -quality 75 -define jpeg:optimize-coding=true +profile '*' {o}"),
    ("bmp", "bmp", "vips magicksave {i} {o}", "gm convert {i} +profile '*' BMP3:{o}"),
    ("pbm", "pbm", "vips ppmsave {i} {o} --format pbm --ascii --bitdepth 1 --strip",
     "gm convert {i} -compress none {o}"),
    ("pcx", "pcx", "vips magicksave {i} {o}", "gm convert {i} -compress RLE {o}"),
    ("pgm", "pgm", "vips colourspace {i} {o} b-w", "gm convert {i} -colorspace gray {o}"),
    ("pic", "pic", None, None),
    ("png", "png", "vips pngsave {i} {o} --interlace --compression 6 --filter all --strip",
     "gm convert {i} -interlace Line -quality 65 {o}"),
    ("ppm", "ppm", "vips ppmsave {i} {o} --strip", "gm convert {i} {o}"),
    ("sgi", "sgi", "vips magicksave {i} {o}", "gm convert {i} -compress none {o}"),
    ("tif", "tif", "vips tiffsave {i} {o} --strip", "gm convert {i} -compress none {o}"),
]
# vips writes these only through its ImageMagick saver (SGI then with 16-bit
# samples); noted in the table.
VIPS_THROUGH_MAGICK = {"bmp", "pcx", "sgi"}
GOAL_VS_PEERS = 1.8


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    return folder


def run(command, env=None):
    """Wall seconds, CPU seconds (user + system) and peak resident MB of the
    largest single process, for one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    err = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command[:6]), process.returncode, err[:300]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


class Case:
    """One command, measured REPEATS times; the output folder is emptied
    before every run, untimed."""

    def __init__(self, label, make_command, out):
        self.label, self.make_command, self.out = label, make_command, out
        self.walls, self.cpus, self.rss = [], [], []
        self.bytes = 0  # of the files the last run wrote

    def once(self):
        fresh(self.out)
        wall, cpu, rss = run(self.make_command(self.out), env=ENV)
        self.walls.append(wall)
        self.cpus.append(cpu)
        self.rss.append(rss)
        self.bytes = sum(os.path.getsize(os.path.join(self.out, name)) for name in os.listdir(self.out)
                         if os.path.isfile(os.path.join(self.out, name)))

    @property
    def wall(self):
        return statistics.median(self.walls)

    @property
    def cpu(self):
        return statistics.median(self.cpus)


def interleave(cases, repeats=REPEATS):
    for _ in range(repeats):
        for case in cases:
            case.once()
    return cases


def ours(binary, fmt, cores, jobs, files, *extra):
    return lambda out: ["taskset", "-c", cores, binary, "-f", fmt, "-j", str(jobs), "-o", out,
                        "--quiet", *extra, *files] if QUIET else \
        ["taskset", "-c", cores, binary, "-f", fmt, "-j", str(jobs), "-o", out, *extra, *files]


def peer(template, ext, cores, jobs, files):
    """The peer once per file, `jobs` at a time."""
    script = template.format(i='"$1"', o='"$0/$(basename "$1" .jpg).%s"' % ext)
    def make(out):
        return ["taskset", "-c", cores, "sh", "-c",
                'printf "%s\\0" "$@" | xargs -0 -P {jobs} -n 1 sh -c \'{script}\' "{out}"'
                .format(jobs=jobs, script=script.replace("'", "'\\''"), out=out),
                "sh", *files]
    return make


def floor_on(cores, jobs, files):
    """The in-process floor, `jobs` processes at a time, each given an equal
    share of `files`."""
    share = max(1, len(files) // jobs)
    def make(out):
        return ["taskset", "-c", cores, "sh", "-c",
                'printf "%s\\0" "$@" | xargs -0 -P {jobs} -n {share} "{floor}" "{out}"'
                .format(jobs=jobs, share=share, floor=FLOOR, out=out), "sh", *files]
    return make


def supports_quiet(binary):
    return "--quiet" in subprocess.run([binary, "--help"], capture_output=True, text=True).stdout


def fmt_s(seconds):
    return "%6.2f s" % seconds


def fmt_ratio(ratio):
    return "%5.2fx" % ratio


def main():
    for tool in ("vips", "gm", "convert", "taskset", "xargs"):
        if not shutil.which(tool):
            sys.exit("compare: %s is missing (scripts/install-deps.sh bench)" % tool)
    for binary in (CLI, FLOOR):
        if not os.access(binary, os.X_OK):
            sys.exit("compare: %s is not built" % binary)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_photo_corpus.py"), CORPUS,
                    str(FILES), "3000", "2000"], check=True)
    if not os.path.exists(LARGE_BMP):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_large_bmp.py"), LARGE_BMP],
                       check=True)
    files = sorted(glob.glob(os.path.join(CORPUS, "photo-*.jpg")))[:FILES]
    fresh(WORK)
    os.makedirs(ENV["TMPDIR"], exist_ok=True)
    before = [("before", BASELINE)] if BASELINE else []
    builds = [("ours", CLI)] + before
    out = lambda name: os.path.join(WORK, name)
    rows = []
    # The one-core figures are CPU seconds of a single process; twice the
    # per-core share keeps its start-up and its one fresh pixel store (whose
    # zero-filled first touch alone varies by several milliseconds on a
    # virtual machine) from weighing on a ratio meant for the conversions.
    one_core_files = files[:2 * FILES_PER_CORE]
    print("corpus: %d photo-like 3000x2000 JPEGs per core used (one core: %d, two: %d, all: %d); "
          "medians of %d interleaved runs (one core and BMP: %d); cores: one = %s, two = %s, "
          "all = %d (%s)" % (
              FILES_PER_CORE, len(one_core_files), min(2 * FILES_PER_CORE, len(files)), len(files),
              REPEATS, SHORT_REPEATS, ONE, TWO,
              len(CORES), ALL))

    if "formats" in SECTIONS:
        formats_sections(builds, files, one_core_files, out, rows, before)
    if "png" in SECTIONS:
        png_section(builds, files, one_core_files, out, before)
    shutil.rmtree(WORK, ignore_errors=True)


def load_note():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def fmt_mb(nbytes, count=1):
    return "%7.2f MB" % (nbytes / 1e6 / max(1, count))


def png_section(builds, files, one_core_files, out, before):
    """4. PNG: one core against the writer before (BENCH_BASELINE), two and
    all cores against vips, GraphicsMagick and ImageMagick, and one large
    picture on all cores against vips."""
    print()
    print("4. JPEG -> PNG (interlaced RGB); %s at the start" % load_note())
    if before:
        group = [Case(n, ours(b, "png", ONE, 1, one_core_files), out("png1-" + n)) for n, b in builds]
        interleave(group, repeats=SHORT_REPEATS)
        print("  one core, %d files, CPU seconds     %10s %10s   %s   files: %s vs %s per file" % (
            len(one_core_files), fmt_s(group[0].cpu), fmt_s(group[1].cpu),
            fmt_ratio(group[1].cpu / group[0].cpu) + " faster than before",
            fmt_mb(group[0].bytes, len(one_core_files)).strip(),
            fmt_mb(group[1].bytes, len(one_core_files)).strip()))
        for case in group:
            shutil.rmtree(case.out, ignore_errors=True)
    else:
        print("  (one core against the writer before: set BENCH_BASELINE)")
    memory = {n: Case(n, ours(b, "png", ONE, 1, files[:2]), out("pngmem-" + n)) for n, b in builds}
    interleave(list(memory.values()), repeats=1)
    print("  peak MB of one worker (-j 1, two files): " + ", ".join(
        "%s %.0f" % (n, max(c.rss)) for n, c in memory.items()))
    print("  %-5s %5s %9s %9s %9s %9s   %-24s %s" % ("cores", "files", "ours", "vips", "gm", "magick",
                                                 "speed-up (goal >= %.0fx)" % GOAL_PNG,
                                                 "MB per file: ours vips gm magick; peak MB/process"))
    for label, cores, jobs in (("2", TWO, 2), ("all", ALL, len(CORES))):
        batch = files[:FILES_PER_CORE * jobs]
        group = [Case(n, ours(b, "png", cores, jobs, batch), out("png-" + n)) for n, b in builds]
        peers = [Case(n, peer(t, "png", cores, jobs, batch), out("png-" + n)) for n, t in PNG_PEERS]
        interleave(group + peers)
        fastest = min(peers, key=lambda c: c.wall)
        line = "  %-5s %5d %9s %9s %9s %9s   %5.2fx vs %-13s" % (
            label, len(batch), fmt_s(group[0].wall), *(fmt_s(c.wall) for c in peers),
            fastest.wall / group[0].wall, fastest.label)
        line += " %s; %s" % (" ".join("%.2f" % (c.bytes / 1e6 / len(batch)) for c in group[:1] + peers),
                            " ".join("%.0f" % max(c.rss) for c in group[:1] + peers))
        print(line, flush=True)
        if before:
            print("  %-5s %5s %9s   (the writer before, same files: %.2f MB per file)" % (
                "", "", fmt_s(group[1].wall), group[1].bytes / 1e6 / len(batch)), flush=True)
        for case in group + peers:
            shutil.rmtree(case.out, ignore_errors=True)
    if not os.path.exists(LARGE_JPEG):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_large_jpeg.py"), CORPUS, LARGE_JPEG,
                        str(LARGE_SIDE)],
                       check=True)
    big = Case("ours", ours(CLI, "png", ALL, len(CORES), [LARGE_JPEG]), out("pngbig-ours"))
    vips = Case("vips", peer(PNG_PEERS[0][1], "png", ALL, 1, [LARGE_JPEG]), out("pngbig-vips"))
    interleave([big, vips])
    print("  one %dx%d picture, all cores: ours %s, vips %s: %.2fx (goal >= %.0fx); "
          "%s vs %s; peak MB %.0f vs %.0f; %s at the end" % (
              LARGE_SIDE, LARGE_SIDE, fmt_s(big.wall).strip(), fmt_s(vips.wall).strip(),
              vips.wall / big.wall, GOAL_PNG, fmt_mb(big.bytes).strip(), fmt_mb(vips.bytes).strip(),
              max(big.rss), max(vips.rss), load_note()), flush=True)
    for case in (big, vips):
        shutil.rmtree(case.out, ignore_errors=True)


def formats_sections(builds, files, one_core_files, out, rows, before):
    # 1. One core, CPU time: JPEG -> JPEG against the floor, JPEG -> plain PBM
    #    against the peers.
    floor = Case("floor", lambda o: ["taskset", "-c", ONE, FLOOR, o, *one_core_files], out("floor"))
    held = Case("held", lambda o: ["taskset", "-c", ONE, FLOOR, "--whole", o, *one_core_files],
                out("floor-held"))
    jj = [Case(n, ours(b, "jpg", ONE, 1, one_core_files, "-q", "75"), out("jj-" + n)) for n, b in builds]
    pbm = [Case(n, ours(b, "pbm", ONE, 1, one_core_files), out("pbm-" + n)) for n, b in builds]
    gm_plain = Case("gm", peer(FORMATS[2][3], "pbm", ONE, 1, one_core_files), out("pbm-gm"))
    gm_raw = Case("gm P4", peer("gm convert {i} {o}", "pbm", ONE, 1, one_core_files), out("pbm-gm4"))
    vips_plain = Case("vips", peer(FORMATS[2][2], "pbm", ONE, 1, one_core_files), out("pbm-vips"))
    interleave([floor, held, *jj, *pbm, gm_plain, gm_raw, vips_plain], repeats=SHORT_REPEATS)
    same = sum(open(os.path.join(out("floor"), os.path.basename(f)), "rb").read() ==
               open(os.path.join(out("jj-ours"), os.path.basename(f)[:-4] + ".Jpg"), "rb").read()
               for f in one_core_files)
    gm_magic = open(glob.glob(os.path.join(out("pbm-gm"), "*.pbm"))[0], "rb").read(2).decode()

    print()
    print("1. One core (CPU seconds, user + system)")
    print("  %-50s %10s %10s   %s" % ("case", "ours", "reference", "ratio (goal)"))
    for case in jj:
        print("  %-50s %10s %10s   %s (<= 1.10x)" % (
            "JPEG -> JPEG vs in-process libjpeg floor" + (" [%s]" % case.label if before else ""),
            fmt_s(case.cpu), fmt_s(floor.cpu), fmt_ratio(case.cpu / floor.cpu)))
    print("  %-50s %d of %d" % ("  output byte-identical to the floor's", same, len(one_core_files)))
    for case in jj:
        print("  %-50s %10s %10s   %s" % (
            "JPEG -> JPEG vs the floor holding each picture" + (" [%s]" % case.label if before else ""),
            fmt_s(case.cpu), fmt_s(held.cpu), fmt_ratio(case.cpu / held.cpu)))
    print("  %-50s %10s %10s   %s" % ("  the floor holding each picture vs the floor",
                                      fmt_s(held.cpu), fmt_s(floor.cpu), fmt_ratio(held.cpu / floor.cpu)))
    for case in pbm:
        tag = " [%s]" % case.label if before else ""
        print("  %-50s %10s %10s   %s (below 1)" % ("JPEG -> PBM plain vs gm -compress none" + tag,
                                                    fmt_s(case.cpu), fmt_s(gm_plain.cpu),
                                                    fmt_ratio(case.cpu / gm_plain.cpu)))
        print("  %-50s %10s %10s   %s" % ("JPEG -> PBM plain vs gm binary P4" + tag, fmt_s(case.cpu),
                                          fmt_s(gm_raw.cpu), fmt_ratio(case.cpu / gm_raw.cpu)))
        print("  %-50s %10s %10s   %s" % ("JPEG -> PBM plain vs vips plain P1" + tag, fmt_s(case.cpu),
                                          fmt_s(vips_plain.cpu), fmt_ratio(case.cpu / vips_plain.cpu)))
    if before:
        print("  %-50s %10s %10s   %s (<= 0.60x)" % ("JPEG -> PBM plain, ours vs before", fmt_s(pbm[0].cpu),
                                                     fmt_s(pbm[1].cpu), fmt_ratio(pbm[0].cpu / pbm[1].cpu)))
    if gm_magic != "P1":
        print("  (this gm writes %s even with -compress none: it has no plain PBM writer)" % gm_magic)

    # 2. Every format on all cores and on two cores, wall time, and the peak
    #    memory of one worker (ours: one -j 1 run on two files).
    print()
    print("2. JPEG -> every format, wall seconds (speed-up = peer time / ours; goal >= %.1fx every peer)"
          % GOAL_VS_PEERS)
    head = "  %-4s %-5s %9s" % ("to", "cores", "ours")
    if before:
        head += " %9s" % "before"
    head += " %9s %9s %8s %8s   %s" % ("vips", "gm", "vs vips", "vs gm", "peak MB/worker ours vips gm")
    print(head)
    wanted = os.environ.get("BENCH_FORMATS", "").split(",") if os.environ.get("BENCH_FORMATS") else None
    for fmt, ext, vips_cmd, gm_cmd in FORMATS:
        if wanted and fmt not in wanted:
            continue
        memory = {n: Case(n, ours(b, fmt, ONE, 1, files[:2]), out("mem-" + n)) for n, b in builds}
        interleave(list(memory.values()), repeats=1)
        for label, cores, jobs in (("all", ALL, len(CORES)), ("2", TWO, 2)):
            batch = files[:FILES_PER_CORE * jobs]
            group = [Case(n, ours(b, fmt, cores, jobs, batch), out("%s-%s" % (fmt, n))) for n, b in builds]
            peers = {}
            for name, template in (("vips", vips_cmd), ("gm", gm_cmd)):
                if template:
                    peers[name] = Case(name, peer(template, ext, cores, jobs, batch), out(fmt + "-" + name))
            # JPEG: the floor on the same cores, one process per core.
            floors = [Case("floor", floor_on(cores, jobs, batch), out("jpg-floor"))] if fmt == "jpg" else []
            interleave(group + list(peers.values()) + floors)
            line = "  %-4s %-5s %9s" % (fmt.upper(), label, fmt_s(group[0].wall))
            if before:
                line += " %9s" % fmt_s(group[1].wall)
            for name in ("vips", "gm"):
                line += " %9s" % (fmt_s(peers[name].wall) if name in peers else "cannot")
            for name in ("vips", "gm"):
                mark = "*" if name == "vips" and fmt in VIPS_THROUGH_MAGICK else " "
                line += " %7s%s" % ((fmt_ratio(peers[name].wall / group[0].wall) if name in peers else "-"), mark)
            if label == "all":
                line += "   %5.0f %5s %5s" % (
                    max(memory["ours"].rss),
                    "%.0f" % max(peers["vips"].rss) if "vips" in peers else "-",
                    "%.0f" % max(peers["gm"].rss) if "gm" in peers else "-")
            print(line, flush=True)
            for case in floors:
                print("  %-10s %9s   (ours %.2fx, vips %.2fx, gm %.2fx the floor's time)" % (
                    "  floor", fmt_s(case.wall), group[0].wall / case.wall,
                    peers["vips"].wall / case.wall, peers["gm"].wall / case.wall), flush=True)
            rows.append((fmt, label, group, peers))
            for case in group + list(peers.values()) + floors:
                shutil.rmtree(case.out, ignore_errors=True)
    print("  cannot: the peer has no writer for the format; * vips through its ImageMagick saver "
          "(SGI with 16-bit samples)")

    # 3. BMP -> BMP of a large picture against cp of the same file, one core.
    bmp = [Case(n, ours(b, "bmp", ONE, 1, [LARGE_BMP]), out("big-" + n)) for n, b in builds]
    cp = Case("cp", lambda o: ["taskset", "-c", ONE, "cp", LARGE_BMP, os.path.join(o, "copy.bmp")],
              out("big-cp"))
    interleave(bmp + [cp], repeats=SHORT_REPEATS)
    print()
    print("3. BMP -> BMP 6000x4000 (72 MB of pixels), one core, wall")
    for case in bmp:
        print("  %-50s %10s %10s   %s (<= 2x)  peak %.0f MB" % (
            "pixmill-convert vs cp" + (" [%s]" % case.label if before else ""), fmt_s(case.wall),
            fmt_s(cp.wall), fmt_ratio(case.wall / cp.wall), max(case.rss)))


ENV = dict(os.environ, TMPDIR=os.path.join(WORK, "tmp"))
QUIET = supports_quiet(CLI) and (not BASELINE or supports_quiet(BASELINE))

if __name__ == "__main__":
    main()
