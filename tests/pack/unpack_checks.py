#!/usr/bin/python3
"""zelpine-pack unpack when it cannot finish, and what it says when it does.

    unpack_checks.py interrupt --bin DIR --shim LIB --work DIR
        SIGINT and SIGTERM in the middle of an unpack (raised by the shim
        LIB, loaded with LD_PRELOAD, as the Nth file is finished): the
        process ends by that signal, the folder holds the unfinished
        manifest and only whole files, no temporary file or staging folder
        is left; into a fresh folder (through the staging folder) and with
        --force into one with a file, with unnamed temporary files (linked
        by their descriptor, and through /proc where the kernel refuses
        that) and with named ones.
    unpack_checks.py failures --bin DIR [--runner WINE_RUN] --work DIR
        a file that cannot be written (a full disk, natively): status 4 with
        the system's reason, the whole manifest marked unfinished, no
        staging folder left.
    unpack_checks.py summary --bin DIR [--runner WINE_RUN] --work DIR
        the closing line, its plurals right; no staging folder left.

Each run works in a new folder of its own inside --work, removed when
every check passes.
"""

import json
import os
import signal
import struct
import subprocess
import sys

from pack_testing import files_of, read, run_script

MANIFEST = "zelpine-manifest.json"


def left_behind(folder):
    """Temporary files and staging folders under folder (names beginning
    ".%zp-"), folders among them."""
    return sorted(os.path.relpath(os.path.join(top, name), folder) for top, folders, files in os.walk(folder)
                  for name in folders + files if name.startswith(".%zp-"))


def raw_archive(entries):
    """entries: (name, bytes); laid out one after another behind the directory."""
    directory_length = sum(12 + len(name) + 1 for name, _ in entries)
    offset = 4 + directory_length
    head, data = struct.pack("<I", directory_length), b""
    for name, content in entries:
        head += struct.pack("<III", 12 + len(name) + 1, offset, len(content)) + name + b"\0"
        offset += len(content)
        data += content
    return head + data


def text_entries(count):
    return [(b"texts/t%03d.txt" % k, (b"text %d\n" % k) * (k % 7 + 1)) for k in range(count)]


def run_interrupt(tools, work, checks, shim):
    entries = text_entries(400)
    archive = os.path.join(work, "in.dat")
    with open(archive, "wb") as out:
        out.write(raw_archive(entries))
    expected = {name.decode().replace("/", os.sep): content for name, content in entries}
    for number, (name, signal_number) in enumerate([("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)]):
        refusals_of = [("unnamed temporary files", {}),
                       ("unnamed temporary files linked through /proc", {"ZELPINE_TEST_NO_EMPTY_PATH": "1"}),
                       ("named temporary files", {"ZELPINE_TEST_NO_TMPFILE": "1"})]
        # Into a fresh folder, and with --force into one that has a file.
        ways = [(temporary, refusals, forced) for forced in (False, True) for temporary, refusals in refusals_of]
        for way, (temporary, refusals, forced) in enumerate(ways):
            what = "%s with %s%s" % (name, temporary, ", --force into a folder with a file" if forced else "")
            folder = os.path.join(work, "out%d%d" % (number, way))
            theirs = {}
            if forced:
                os.makedirs(os.path.join(folder, "texts"))
                theirs = {os.path.join("texts", "mine.txt"): b"not unpack's"}
                with open(os.path.join(folder, "texts", "mine.txt"), "wb") as out:
                    out.write(theirs[os.path.join("texts", "mine.txt")])
            env = dict(os.environ, LD_PRELOAD=os.path.abspath(shim), ZELPINE_TEST_INTERRUPT_AT="150",
                       ZELPINE_TEST_SIGNAL=str(int(signal_number)), **refusals)
            result = subprocess.run([os.path.join(tools.bin_dir, "zelpine-pack"), "unpack"] +
                                    (["--force"] if forced else []) + [archive, folder], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=120)
            checks.expect(result.returncode == -signal_number,
                          "%s: ended by the signal (status %d, %r)" % (what, result.returncode, result.stderr))
            checks.expect(b"Sanitizer" not in result.stderr, "%s: no sanitizer report: %r" % (what, result.stderr[:400]))
            files = files_of(folder)
            with open(os.path.join(folder, MANIFEST)) as source:
                manifest = json.load(source)
            checks.expect(manifest.get("unfinished") is True and manifest.get("entryCount") == len(entries)
                          and "entries" not in manifest, "%s: the unfinished manifest is left: %r" % (what, manifest))
            stray = left_behind(folder)
            checks.expect(not stray, "%s: temporary files or a staging folder left: %s" % (what, stray))
            written = [path for path in files if path in expected]
            checks.expect(0 < len(written) < len(entries), "%s: stopped in the middle (%d files)" % (what, len(written)))
            broken = [path for path in written if read(files[path]) != expected[path]]
            checks.expect(not broken, "%s: files not whole: %s" % (what, broken))
            unknown = set(files) - set(expected) - {MANIFEST} - set(theirs)
            checks.expect(not unknown, "%s: files that are no entry's: %s" % (what, sorted(unknown)))
            checks.expect(all(path in files and read(files[path]) == content for path, content in theirs.items()),
                          "%s: the file that was there is left as it was" % what)


def run_failures(tools, work, checks):
    if tools.runner:
        return  # the full disk is a file-size limit, natively only
    # Room for the small files and the manifest, not for the big one.
    entries = [(b"a.txt", b"small"), (b"big.bin", b"B" * 5000), (b"c.txt", b"also small")]
    with open(os.path.join(work, "in.dat"), "wb") as out:
        out.write(raw_archive(entries))
    result = tools.run("zelpine-pack", ["unpack", "in.dat", "out"], work, limit_file_size=3000)
    stderr = result.stderr.decode(errors="replace")
    checks.expect(result.returncode == 4, "a full disk: status %d" % result.returncode)
    checks.expect("big.bin" in stderr and "File too large" in stderr,
                  "a full disk: the entry and the system's reason are told: %r" % stderr)
    checks.expect("did not finish" in stderr and "1 entry was not written" in stderr,
                  "a full disk: the unpack says it did not finish: %r" % stderr)
    with open(os.path.join(work, "out", MANIFEST)) as source:
        manifest = json.load(source)
    checks.expect(manifest.get("unfinished") is True and len(manifest.get("entries", [])) == 3,
                  "a full disk: the whole manifest, marked unfinished")
    files = files_of(os.path.join(work, "out"))
    checks.expect(sorted(files) == sorted(["a.txt", "c.txt", MANIFEST, "zelpine-kept.bin"]),
                  "a full disk: the other files are written, no temporary one is left: %s" % sorted(files))
    stray = left_behind(os.path.join(work, "out"))
    checks.expect(not stray, "a full disk: no staging folder is left: %s" % stray)


def run_summary(tools, work, checks):
    picture = None
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    tools.run("zelpine-sample", ["files"], sample)
    tools.run("zelpine-pack", ["files", "sample.dat"], sample)
    packed = read(os.path.join(sample, "sample.dat"))
    directory_length = struct.unpack_from("<I", packed, 0)[0]
    at = 4
    while at < 4 + directory_length and picture is None:
        size, offset, stored = struct.unpack_from("<III", packed, at)
        if packed[offset:offset + 4] == b"RIFF":
            picture = packed[offset:offset + stored]
        at += size
    checks.expect(picture is not None, "the sample holds a picture")
    broken = picture[:len(picture) - 40]
    cases = [
        ("one entry", [(b"a.txt", b"a")],
         "unpacked 1 of 1 entry (0 pictures as PNG, 0 image entries as stored) into out"),
        ("one of each", [(b"p.ipf", picture), (b"q.ipf", broken), (b"t.txt", b"t")],
         "unpacked 3 of 3 entries (1 picture as PNG, 1 image entry as stored) into out"),
        ("two of each", [(b"p.ipf", picture), (b"p2.ipf", picture), (b"q.ipf", broken), (b"q2.ipf", broken)],
         "unpacked 4 of 4 entries (2 pictures as PNG, 2 image entries as stored) into out"),
    ]
    for number, (what, entries, line) in enumerate(cases):
        case = os.path.join(work, "case%d" % number)
        os.makedirs(case)
        with open(os.path.join(case, "in.dat"), "wb") as out:
            out.write(raw_archive(entries))
        result = tools.run("zelpine-pack", ["unpack", "in.dat", "out"], case)
        last = result.stdout.decode(errors="replace").strip().splitlines()[-1:]
        checks.expect(result.returncode == 0 and last == [line], "%s: %r, not %r" % (what, last, line))
        stray = left_behind(os.path.join(case, "out"))
        checks.expect(not stray, "%s: no staging folder is left: %s" % (what, stray))


if __name__ == "__main__":
    sys.exit(run_script({"interrupt": run_interrupt, "failures": run_failures, "summary": run_summary},
                        options=["shim"]))
