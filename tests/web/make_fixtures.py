#!/usr/bin/python3
"""The archives the browser tests open, and what the native tools make of them.

    make_fixtures.py --bin DIR --out DIR
        writes into --out each archive of the table (the sample packed by
        zelpine-pack, the layouts the packer's tests lay out by hand, a
        non-archive and a truncated one) and cases.json: for each, its file,
        code page, and `zelpine-host list --json`'s entries or, where the host
        refuses the archive, its status and message.
    make_fixtures.py many --bin DIR --out FILE --count N
        an archive of N entries of about 1.7 KB, a tenth of them the sample's
        pictures, in folders of 1000.
    make_fixtures.py sparse --out FILE --count N --size BYTES
        an archive of N entries of BYTES each, the data a hole.
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pack"))
from pack_roundtrip import field, ipf_entries_of, layouts, raw_archive, write_sparse_archive  # noqa: E402


def run(bin_dir, program, args, cwd):
    return subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd, capture_output=True, check=False)


def sample_pictures(bin_dir, folder):
    os.makedirs(folder, exist_ok=True)
    run(bin_dir, "zelpine-sample", ["files"], folder)
    run(bin_dir, "zelpine-pack", ["files", "sample.dat"], folder)
    with open(os.path.join(folder, "sample.dat"), "rb") as sample:
        return ipf_entries_of(sample.read())


def write_many(bin_dir, path, count):
    pictures = sample_pictures(bin_dir, path + ".sample")
    entries, data = [], bytearray()
    for i in range(count):
        if i % 10 == 9:
            stored, name = pictures[i % len(pictures)], b"pictures%03d/picture%06d.ipf" % (i // 1000, i)
        else:
            stored, name = (b"entry %d\n" % i) * (1700 // len(b"entry %d\n" % i)), b"texts%03d/text%06d.txt" % (i // 1000, i)
        entries.append((field(name), len(data), len(stored)))
        data += stored
    with open(path, "wb") as out:
        out.write(raw_archive(entries, bytes(data)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", nargs="?", choices=["table", "many", "sparse"], default="table")
    parser.add_argument("--bin")
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int)
    parser.add_argument("--size", type=int)
    arguments = parser.parse_args()
    if arguments.what == "many":
        write_many(os.path.abspath(arguments.bin), os.path.abspath(arguments.out), arguments.count)
        return 0
    if arguments.what == "sparse":
        write_sparse_archive(arguments.out, [b"big%02d.bin" % i for i in range(arguments.count)], arguments.size)
        return 0
    bin_dir, out = os.path.abspath(arguments.bin), os.path.abspath(arguments.out)
    os.makedirs(out, exist_ok=True)
    for step in (["zelpine-sample", ["files"]], ["zelpine-pack", ["files", "sample.dat"]]):
        made = run(bin_dir, step[0], step[1], out)
        if made.returncode != 0:
            sys.exit("%s: %s" % (step[0], made.stderr.decode(errors="replace")))
    with open(os.path.join(out, "sample.dat"), "rb") as sample:
        packed = sample.read()
    archives = {"the sample": packed}
    archives.update(layouts(ipf_entries_of(packed)))
    archives["an entry outside the file"] = raw_archive([(field(b"here.txt"), 0, 4), (field(b"gone.txt"), 100, 50)], b"here")
    archives["not an archive"] = b"plain words, no directory at all\n" * 4
    archives["truncated"] = packed[:100]
    cases = []
    for number, (what, data) in enumerate(archives.items()):
        name = "case%02d.dat" % number
        with open(os.path.join(out, name), "wb") as archive:
            archive.write(data)
        code_page = 932 if "shift-jis" in what or what == "the sample" else 1252
        listed = run(bin_dir, "zelpine-host", ["--codepage", str(code_page), "list", name, "--json"], out)
        case = {"what": what, "file": name, "codePage": code_page, "status": listed.returncode,
                "stderr": listed.stderr.decode("utf-8", errors="replace")}
        if listed.returncode == 0:
            case["entries"] = json.loads(listed.stdout.decode("utf-8"))["entries"]
        cases.append(case)
    with open(os.path.join(out, "cases.json"), "w", encoding="utf-8") as index:
        json.dump(cases, index, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
