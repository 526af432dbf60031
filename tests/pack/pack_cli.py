#!/usr/bin/python3
"""zelpine-pack's command line and its folder mode, natively or under Wine.

    pack_cli.py cli --bin DIR [--runner WINE_RUN] --work DIR
        usage errors in one line, -q, --max-pixels, the system's reason when
        a file cannot be opened.
    pack_cli.py folder --bin DIR [--runner WINE_RUN] --work DIR
        FOLDER OUT.dat: the archive's exact bytes, the same for any --jobs;
        links refused unless --follow-links; an unpacked folder pointed at
        repack; refusals and a full disk leave no archive and no temporary
        file.

With --runner the programs are NAME.exe run through that script (links and
named pipes are left out there). Each run works in a new folder of its own
inside --work, removed when every check passes.
"""

import hashlib
import os
import random
import struct
import sys

from pack_testing import read, run_script, write

HELP_POINTER = b"see zelpine-pack --help"


# ---- fixtures ---------------------------------------------------------------------

def indexed_bmp(width, height, seed, colours=256, top_down=False, palette_high=False):
    """An uncompressed 8-bit BMP; palette_high: pixels in 240-255 with colours."""
    rng = random.Random(seed)
    stride = (width + 3) & ~3
    offset = 14 + 40 + 4 * colours
    pixel_bytes = stride * height
    header = b"BM" + struct.pack("<IHHI", offset + pixel_bytes, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 8, 0, pixel_bytes, 0, 0,
                       colours if colours < 256 else 0, 0)
    palette = bytes(rng.randrange(1, 256) if k % 4 != 3 else 0 for k in range(4 * colours))
    low, high = (240, min(colours, 256)) if palette_high else (min(16, colours - 1), min(240, colours))
    rows = b"".join(bytes(rng.randrange(low, high) for _ in range(width)) + bytes(stride - width)
                    for _ in range(height))
    return header + info + palette + rows


def fixture_folder(root):
    """Plain files, empty ones, folders, a name beyond ASCII, 8-bit BMP
    pictures of several kinds and a BMP of another kind."""
    files = {
        "readme.txt": b"read me\n",
        "empty.txt": b"",
        "data/numbers.bin": bytes(range(256)) * 3,
        "data/empty.bin": b"",
        "data/deeper/z.txt": b"z" * 1000,
        "\u6587\u66f8/\u8aac\u660e.txt": "\u8aac\u660e".encode("utf-8"),
        "pictures/bottom-up.bmp": indexed_bmp(64, 48, 1),
        "pictures/top-down.BMP": indexed_bmp(33, 17, 2, top_down=True),
        "pictures/few-colours.bmp": indexed_bmp(20, 20, 3, colours=40),
        "pictures/not-indexed.bmp": b"BM" + bytes(60),
    }
    for name, data in files.items():
        write(os.path.join(root, name), data)
    return files


# The archive the folder mode made of fixture_folder() before it read files
# on threads and wrote through a stream: the same folder, the same bytes.
FIXTURE_ARCHIVE_SHA256 = "e1783403887c4be15a075791307955876cc9f808060d539ca7471366d4315198"


def laid_out(files, codepage="cp932"):
    """The archive of plain files as the folder mode lays it out: names in
    the code page, sorted bytewise; data in that order; empty entries at the
    end of the data; a zero byte when there is no data at all."""
    entries = sorted((name.encode(codepage), data) for name, data in files.items())
    directory_length = sum(12 + len(name) + 1 for name, _ in entries)
    start = 4 + directory_length
    end = start + sum(len(data) for _, data in entries)
    directory, offset = b"", start
    for name, data in entries:
        directory += struct.pack("<III", 12 + len(name) + 1, offset if data else end, len(data)) + name + b"\0"
        offset += len(data)
    data = b"".join(data for _, data in entries)
    return struct.pack("<I", directory_length) + directory + (data or b"\0")


def leftovers(folder):
    """Temporary files anywhere under folder."""
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names
            if name.endswith(".tmp")]


# ---- the command line ----------------------------------------------------------------

def usage_errors(tools, case, checks):
    """Every wrong command line: status 2, one line on standard error naming
    the fault and pointing at --help, nothing on standard output."""
    table = [
        ([], b"no folder and archive given"),
        (["--frobnicate", "a", "b"], b"unknown option --frobnicate"),
        (["unpack", "-x", "a", "b"], b"unknown option -x"),
        (["repack", "--bmp", "a", "b"], b"--bmp is not an option of repack"),
        (["unpack", "--follow-links", "a", "b"], b"--follow-links is not an option of unpack"),
        (["--force", "a", "b"], b"--force is not an option of the folder mode"),
        (["repack", "--codepage", "932", "a", "b"], b"--codepage is not an option of repack"),
        (["unpack", "--jobs", "0", "a", "b"], b"--jobs takes a number from 1 to 64"),
        (["--jobs", "65", "a", "b"], b"--jobs takes a number from 1 to 64"),
        (["repack", "--jobs", " 4", "a", "b"], b"--jobs takes a number from 1 to 64"),
        (["repack", "a", "b", "--jobs"], b"--jobs takes a number from 1 to 64"),
        (["--max-pixels", "0", "a", "b"], b"--max-pixels takes a number from 1 to 4294836225"),
        (["unpack", "--max-pixels", "-5", "a", "b"], b"--max-pixels takes a number from 1 to 4294836225"),
        (["repack", "--max-pixels", "4294836226", "a", "b"], b"--max-pixels takes a number from 1 to 4294836225"),
        (["--max-pixels", "99999999999999999999999", "a", "b"], b"--max-pixels takes a number from 1 to"),
        (["--max-pixels", "12k", "a", "b"], b"--max-pixels takes a number from 1 to"),
        (["unpack", "--codepage", "437", "a", "b"], b"--codepage takes 932 or 1252"),
        (["unpack", "game.dat"], b"unpack takes an archive and a folder (1 given)"),
        (["repack", "a", "b", "c"], b"repack takes a folder and an archive (3 given)"),
        (["-q", "folder"], b"a folder and an archive are wanted (1 given)"),
    ]
    for args, words in table:
        result = tools.run("zelpine-pack", args, case)
        lines = result.stderr.splitlines()
        checks.expect(result.returncode == 2 and len(lines) == 1 and words in lines[0]
                      and lines[0].endswith(HELP_POINTER) and result.stdout == b"",
                      "%s: status %d, stdout %r, stderr %r" % (args, result.returncode, result.stdout, result.stderr))
    result = tools.run("zelpine-pack", ["--help"], case)
    checks.expect(result.returncode == 0 and all(w in result.stdout for w in
                                                 [b"usage:", b"--max-pixels N", b"--follow-links", b"-q, --quiet"]),
                  "--help: status %d, %r" % (result.returncode, result.stdout[:200]))


def quiet_runs(tools, case, checks):
    """-q silences reports and notes, never warnings or errors."""
    write(os.path.join(case, "plain", "a.txt"), b"a")
    write(os.path.join(case, "plain", "pic.bmp"), indexed_bmp(8, 8, 4))
    write(os.path.join(case, "noted", "odd.bmp"), b"BM not a picture")
    write(os.path.join(case, "warned", "edge.bmp"), indexed_bmp(8, 8, 5, palette_high=True))
    table = [
        # args, status, stdout wanted?, text on stderr (None: nothing at all)
        (["plain", "p.dat"], 0, True, None),
        (["-q", "plain", "p.dat"], 0, False, None),
        (["--quiet", "plain", "p.dat"], 0, False, None),
        (["noted", "n.dat"], 0, True, b"note: \"odd.bmp\" stored as it is"),
        (["noted", "n.dat", "-q"], 0, False, None),
        (["-q", "warned", "w.dat"], 0, False, b"warning: \"edge.bmp\" uses palette entries 240-"),
        (["unpack", "-q", "p.dat", "unpacked"], 0, False, None),
        (["unpack", "p.dat", "unpacked-loud"], 0, True, None),
        (["repack", "--quiet", "unpacked", "again.dat"], 0, False, None),
        (["repack", "unpacked", "again-loud.dat"], 0, True, None),
        (["-q", "missing", "m.dat"], 1, False, b"\"missing\" is not a folder"),
        (["unpack", "-q", "missing.dat", "never"], 1, False, b"missing.dat: cannot be opened"),
    ]
    for args, status, stdout, stderr in table:
        result = tools.run("zelpine-pack", args, case)
        checks.expect(result.returncode == status and bool(result.stdout) == stdout
                      and (result.stderr == b"" if stderr is None else stderr in result.stderr),
                      "%s: status %d, stdout %r, stderr %r" % (args, result.returncode, result.stdout, result.stderr))
    checks.expect(read(os.path.join(case, "again.dat")) == read(os.path.join(case, "p.dat")),
                  "the quiet unpack and repack give the archive back")


def pixel_limits(tools, case, checks):
    """--max-pixels at and just under a picture's 64 x 48 = 3072 pixels."""
    write(os.path.join(case, "pics", "pic.bmp"), indexed_bmp(64, 48, 6))
    write(os.path.join(case, "pics", "text.txt"), b"text")
    result = tools.run("zelpine-pack", ["--max-pixels", "3071", "pics", "small.dat"], case)
    checks.expect(result.returncode == 1 and b"\"pic.bmp\": its picture is 64 x 48 pixels, over the limit of 3071"
                  in result.stderr and b"--max-pixels" in result.stderr,
                  "a picture over --max-pixels: status %d, %r" % (result.returncode, result.stderr))
    checks.expect(not os.path.exists(os.path.join(case, "small.dat")) and not leftovers(case),
                  "a refused picture left an archive or a temporary file")
    result = tools.run("zelpine-pack", ["--max-pixels", "3072", "pics", "exact.dat"], case)
    checks.expect(result.returncode == 0 and b"1 as IPF images" in result.stdout,
                  "a picture at --max-pixels: status %d, %r" % (result.returncode, result.stdout + result.stderr))
    # unpack keeps a picture over the limit as its stored bytes.
    result = tools.run("zelpine-pack", ["unpack", "--max-pixels", "3071", "exact.dat", "kept"], case)
    checks.expect(result.returncode == 0 and b"kept as its stored bytes" in result.stdout,
                  "unpack over --max-pixels: status %d, %r" % (result.returncode, result.stdout + result.stderr))
    result = tools.run("zelpine-pack", ["unpack", "--max-pixels", "3072", "exact.dat", "decoded"], case)
    checks.expect(result.returncode == 0 and os.path.exists(os.path.join(case, "decoded", "pic.png")),
                  "unpack at --max-pixels: status %d, %r" % (result.returncode, result.stdout + result.stderr))


def system_reasons(tools, case, checks, native):
    """A file that cannot be opened: its name and the system's reason."""
    os.makedirs(os.path.join(case, "a-folder"), exist_ok=True)
    table = [
        (["unpack", "nosuch.dat", "out"], b"nosuch.dat: cannot be opened: ", b"No such file or directory"),
        (["unpack", "a-folder", "out"], b"a-folder: cannot be opened: ", b"Is a directory"),
        (["nowhere", "out.dat"], b"\"nowhere\" is not a folder: ", b"No such file or directory"),
        (["repack", "nowhere", "out.dat"], b"nowhere: no readable zelpine-manifest.json (",
         b"No such file or directory"),
    ]
    for args, words, reason in table:
        result = tools.run("zelpine-pack", args, case)
        line = result.stderr.strip()
        # Under Wine the reason is the Windows system's wording: only its presence is checked.
        checks.expect(result.returncode == 1 and words in line and len(line) > line.find(words) + len(words) + 3
                      and (not native or reason in line),
                      "%s: status %d, %r" % (args, result.returncode, result.stderr))


def run_cli(tools, work, checks):
    usage_errors(tools, work, checks)
    for step in (quiet_runs, pixel_limits):
        case = os.path.join(work, step.__name__)
        os.makedirs(case)
        step(tools, case, checks)
    case = os.path.join(work, "reasons")
    os.makedirs(case)
    system_reasons(tools, case, checks, tools.runner is None)


# ---- the folder mode -------------------------------------------------------------------

def exact_bytes(tools, case, checks, native):
    """The archive's bytes: laid out as documented for plain files, as before
    for pictures, and the same whatever the number of threads."""
    fixture_folder(os.path.join(case, "fixture"))
    for jobs in ("1", "3", "8"):
        result = tools.run("zelpine-pack", ["--jobs", jobs, "fixture", "fixture-%s.dat" % jobs], case)
        digest = hashlib.sha256(read(os.path.join(case, "fixture-%s.dat" % jobs))).hexdigest() \
            if result.returncode == 0 else None
        checks.expect(digest == FIXTURE_ARCHIVE_SHA256, "the fixture folder with --jobs %s: status %d, digest %s, %r"
                      % (jobs, result.returncode, digest, result.stderr))
    # Many files, more than the threads hold at once, and one larger than
    # the bytes they may read ahead (only natively: big bulk is slow under Wine).
    rng = random.Random(7)
    count = 3000 if native else 200
    files = {"f%02d/%05d.txt" % (k % 13, k): bytes(rng.randrange(256) for _ in range(rng.randrange(0, 600)))
             for k in range(count)}
    if native:
        files["f05/large.bin"] = bytes(range(256)) * (160 << 10)  # 40 MiB
    for name, data in files.items():
        write(os.path.join(case, "many", name), data)
    for jobs in ("1", "8"):
        result = tools.run("zelpine-pack", ["-q", "--jobs", jobs, "many", "many.dat"], case)
        checks.expect(result.returncode == 0 and read(os.path.join(case, "many.dat")) == laid_out(files),
                      "%d files with --jobs %s: status %d, %r" % (len(files), jobs, result.returncode, result.stderr))
    table = {
        "only empty files": {"a": b"", "b/c": b""},
        "one file": {"one": b"1"},
        "names beyond ASCII": {"\u30c6\u30b9\u30c8.txt": b"x", "a.txt": b"y", "\u00b1.txt": b""},
    }
    for what, files in table.items():
        folder = os.path.join(case, what)
        for name, data in files.items():
            write(os.path.join(folder, name), data)
        result = tools.run("zelpine-pack", [what, what + ".dat"], case)
        checks.expect(result.returncode == 0 and read(os.path.join(case, what + ".dat")) == laid_out(files),
                      "%s: status %d, %r" % (what, result.returncode, result.stderr))


def output_inside(tools, case, checks):
    """The archive written into the folder it packs is not packed next time."""
    files = {"a.txt": b"a", "b.txt": b"bb"}
    for name, data in files.items():
        write(os.path.join(case, "self", name), data)
    for attempt in range(2):
        result = tools.run("zelpine-pack", ["self", os.path.join("self", "self.dat")], case)
        checks.expect(result.returncode == 0 and read(os.path.join(case, "self", "self.dat")) == laid_out(files),
                      "packing into the folder, run %d: status %d, %r" % (attempt + 1, result.returncode,
                                                                          result.stderr))


def refusals(tools, case, checks):
    """An unpacked folder, a full disk: a message, no archive, no temporary file."""
    write(os.path.join(case, "game", "a.txt"), b"a" * 100)
    write(os.path.join(case, "game", "b.txt"), b"b" * 5000)
    checks.expect(tools.run("zelpine-pack", ["game", "game.dat"], case).returncode == 0, "packing game/")
    checks.expect(tools.run("zelpine-pack", ["unpack", "game.dat", "mod"], case).returncode == 0, "unpacking game.dat")
    result = tools.run("zelpine-pack", ["mod", "mod.dat"], case)
    checks.expect(result.returncode == 1 and b"\"mod\" holds zelpine-manifest.json" in result.stderr
                  and b"zelpine-pack repack mod mod.dat" in result.stderr
                  and not os.path.exists(os.path.join(case, "mod.dat")),
                  "an unpacked folder packed as a folder: status %d, %r" % (result.returncode, result.stderr))
    result = tools.run("zelpine-pack", ["game", "full.dat"], case, limit_file_size=3000)
    checks.expect(result.returncode == 4 and b"cannot write \"full.dat\"" in result.stderr,
                  "a full disk: status %d, %r" % (result.returncode, result.stderr))
    result = tools.run("zelpine-pack", ["game", os.path.join("no", "such", "x.dat")], case)
    checks.expect(result.returncode == 4 and b"cannot write" in result.stderr,
                  "an archive in a missing folder: status %d, %r" % (result.returncode, result.stderr))
    checks.expect(not os.path.exists(os.path.join(case, "full.dat")) and not leftovers(case),
                  "a failed pack left an archive or a temporary file: %s" % leftovers(case))


def links(tools, case, checks):
    """Links are refused, each named, unless --follow-links: then a file's
    link is that file and a folder's link is walked; a link to nothing or
    to a folder that holds it is refused either way."""
    write(os.path.join(case, "outside", "secret.txt"), b"not for the archive")
    write(os.path.join(case, "outside", "more", "m.txt"), b"m")
    write(os.path.join(case, "linked", "own.txt"), b"own")
    os.symlink(os.path.join(case, "outside", "secret.txt"), os.path.join(case, "linked", "passwd"))
    os.symlink(os.path.join(case, "outside", "more"), os.path.join(case, "linked", "folder"))
    result = tools.run("zelpine-pack", ["linked", "linked.dat"], case)
    message = result.stderr.decode(errors="replace")
    checks.expect(result.returncode == 1 and "\"passwd\": it is a symbolic link" in message
                  and "\"folder\": it is a symbolic link" in message and "--follow-links" in message
                  and not os.path.exists(os.path.join(case, "linked.dat")),
                  "links without --follow-links: status %d, %r" % (result.returncode, message))
    result = tools.run("zelpine-pack", ["--follow-links", "linked", "linked.dat"], case)
    wanted = {"own.txt": b"own", "passwd": b"not for the archive", "folder/m.txt": b"m"}
    checks.expect(result.returncode == 0 and read(os.path.join(case, "linked.dat")) == laid_out(wanted),
                  "links with --follow-links: status %d, %r" % (result.returncode, result.stderr))
    for what, target, words in [("a link to nothing", "nowhere", b"\"dead\": a link to nothing"),
                                ("a link loop", "..", b"\"dead\": a link to a folder that holds it")]:
        folder = os.path.join(case, what)
        write(os.path.join(folder, "f.txt"), b"f")
        os.symlink(target, os.path.join(folder, "dead"))
        for options in ([], ["--follow-links"]):
            result = tools.run("zelpine-pack", options + [what, "dead.dat"], case)
            expected = words if options else b"\"dead\": it is a symbolic link"
            checks.expect(result.returncode == 1 and expected in result.stderr
                          and not os.path.exists(os.path.join(case, "dead.dat")),
                          "%s %s: status %d, %r" % (what, options, result.returncode, result.stderr))
    # Neither a file nor a folder: said, and passed over.
    os.makedirs(os.path.join(case, "piped"))
    write(os.path.join(case, "piped", "f.txt"), b"f")
    os.mkfifo(os.path.join(case, "piped", "pipe"))
    result = tools.run("zelpine-pack", ["piped", "piped.dat"], case)
    checks.expect(result.returncode == 0 and b"skipped \"pipe\": not a regular file" in result.stderr
                  and read(os.path.join(case, "piped.dat")) == laid_out({"f.txt": b"f"}),
                  "a named pipe: status %d, %r" % (result.returncode, result.stderr))


def run_folder(tools, work, checks):
    native = tools.runner is None
    steps = [exact_bytes, output_inside, refusals] + ([links] if native else [])
    for step in steps:
        case = os.path.join(work, step.__name__)
        os.makedirs(case)
        if step is exact_bytes:
            step(tools, case, checks, native)
        else:
            step(tools, case, checks)


if __name__ == "__main__":
    sys.exit(run_script({"cli": run_cli, "folder": run_folder}))
