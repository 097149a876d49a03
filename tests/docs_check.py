#!/usr/bin/env python3
"""The documents say what the program does. pixmill-convert --help is made
from the program's own tables (the reader chain, the output formats, the
names a folder scan takes); every document that lists formats or names is
checked against it here.
   tests/docs_check.py PIXMILL_CONVERT SOURCE_DIR DATA_BUILD_DIR"""
import re
import subprocess
import sys
from pathlib import Path


def help_text(program):
    return subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout


def flat(text):
    """One line of words: roff requests, escapes and markup taken out."""
    text = re.sub(r"^\.(?:B|I|BR|RB|IR|RI|BI|IB|TP|PP|RS|RE|SH|TH)\b ?", "", text, flags=re.M)
    text = text.replace("\\&", "").replace("\\-", "-").replace('"', "")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = re.sub(r"<[^>]+>", " ", text)  # XML elements
    return re.sub(r"\s+", " ", text)


def listed(sentence):
    # The longest separator first: ", or in " is more than its ", ".
    return [name for name in re.split(r", or in |, | and | or ", sentence) if name]


def program_facts(usage):
    flat_usage = re.sub(r"\s+", " ", usage)
    readers = listed(re.search(r"Reads (.*?) files, whatever", flat_usage)[1])
    writers = re.search(r"-f, --format FORMAT (.*?) -o,", flat_usage)[1].upper().split()
    endings = listed(re.search(r"names end in (.*?), in any letter case", flat_usage)[1])
    return readers, writers, endings


def options_block(usage):
    lines = usage.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("  -f, --format"))
    end = next(i for i, l in enumerate(lines) if l.startswith("  -h, --help"))
    return lines[start:end]


def newest_changelog_entry(text):
    return text.split("\n -- ", 1)[0]


def main():
    program, source, data = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    usage = help_text(program)
    readers, writers, endings = program_facts(usage)
    readme = (source / "README.md").read_text(encoding="utf-8")
    documents = {
        "README.md": readme,
        "pixmill.1": (data / "pixmill.1").read_text(encoding="utf-8"),
        "zh_CN/pixmill.1": (data / "zh_CN" / "pixmill.1").read_text(encoding="utf-8"),
        "pixmill-convert.1": (data / "pixmill-convert.1").read_text(encoding="utf-8"),
        "metainfo": (data / "io.github.pixmill.Pixmill.metainfo.xml").read_text(encoding="utf-8"),
        "CHANGELOG": newest_changelog_entry((source / "CHANGELOG").read_text(encoding="utf-8")),
    }
    # What each document must name: every one the formats read and written,
    # those that describe folders the names a folder scan takes.
    wanted = {name: readers + writers for name in documents}
    for name in ("README.md", "pixmill.1", "zh_CN/pixmill.1", "pixmill-convert.1"):
        wanted[name] = wanted[name] + endings
    problems = []
    for name, text in documents.items():
        words = flat(text)
        for item in wanted[name]:
            if not re.search(r"(?<![\w.])" + re.escape(item) + r"(?![\w])", words):
                problems.append(f"{name} does not name {item}")
    block = options_block(usage)
    if "\n".join(block) not in readme:
        problems.append("README.md's copy of the options differs from --help:\n" + "\n".join(block))
    if problems:
        print("\n".join(problems))
        return 1
    print(f"docs_check: {len(documents)} documents name {len(readers)} read and "
          f"{len(writers)} written formats and {len(endings)} name endings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
