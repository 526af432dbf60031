#!/usr/bin/python3
"""zelpine-pack unpack and repack end to end, natively or under Wine.

    pack_roundtrip.py roundtrip --bin DIR [--runner WINE_RUN] --work DIR
        a table of archives (made by our tools and laid out by hand) unpacked
        and repacked: the same bytes; nothing written but what the manifest
        lists and the repacked archive, anywhere in the run's scratch tree.
    pack_roundtrip.py edit --bin DIR [--runner WINE_RUN] --work DIR
        unpack, change a picture and a text, add and remove files, repack:
        the module lists and delivers the changes and every other entry as it
        was.
    pack_roundtrip.py failures --bin DIR [--runner WINE_RUN] --work DIR
        bad manifests, pictures and names, a full disk: a clear message, the
        documented exit status, no half-written file under its final name.
    pack_roundtrip.py memory --bin DIR --work DIR
        natively, without the sanitizers: unpack and repack running out of
        memory under an address-space limit end with status 1 and the
        message, leaving no file that is not whole.

With --runner the programs are NAME.exe run through that script. Each run
works in a new folder of its own inside --work, removed when every check
passes.
"""

import json
import os
import shutil
import struct
import sys
import zlib

from PIL import Image

from pack_testing import run_script

MANIFEST = "zelpine-manifest.json"


# ---- archives laid out by hand ---------------------------------------------------

def raw_archive(entries, data, data_start=None):
    """entries: (name field bytes, offset relative to the data area or an
    absolute int via ('abs', n), size); data: the bytes behind the directory."""
    directory_length = sum(12 + len(field) for field, _, _ in entries)
    start = 4 + directory_length if data_start is None else data_start
    out = struct.pack("<I", directory_length)
    for field, offset, size in entries:
        absolute = offset[1] if isinstance(offset, tuple) else start + offset
        out += struct.pack("<III", 12 + len(field), absolute, size) + field
    return out + data


def field(name, junk=b""):
    return name + b"\0" + junk


def write_sparse_archive(path, names, size):
    """An archive of one entry of size bytes for each name, back to back, the
    data a hole: as large as a test needs, at almost no cost on disk."""
    entries = [(field(name), i * size, size) for i, name in enumerate(names)]
    with open(path, "wb") as out:
        directory = raw_archive(entries, b"")
        out.write(directory)
        out.truncate(len(directory) + len(names) * size)


def ipf_entries_of(archive):
    """The stored bytes of every image entry of an archive our packer made."""
    directory_length = struct.unpack_from("<I", archive, 0)[0]
    at, found = 4, []
    while at < 4 + directory_length:
        size, offset, stored = struct.unpack_from("<III", archive, at)
        data = archive[offset:offset + stored]
        if data[:4] == b"RIFF" and data[8:12] == b"IPF ":
            found.append(data)
        at += size
    return found


def undecodable_ipf(picture):
    """A picture whose pixel stream ends before its pixels do."""
    length = struct.unpack_from("<I", picture, 60)[0]
    return picture[:64 + length + 32 + 2]


def layouts(pictures):
    p0, p1 = pictures[0], pictures[1]
    text = b"plain text\n" * 3
    cases = {}
    cases["out of order"] = raw_archive(
        [(field(b"first.txt"), 20 + len(p0), 10), (field(b"second.ipf"), 20, len(p0)), (field(b"third"), 0, 20)],
        bytes(range(20)) + p0 + b"0123456789")
    cases["shared data"] = raw_archive(
        [(field(b"a.txt"), 0, len(text)), (field(b"b.txt"), 0, len(text)), (field(b"c.ipf"), len(text), len(p1)),
         (field(b"d.ipf"), len(text), len(p1))], text + p1)
    cases["overlapping"] = raw_archive(
        [(field(b"whole"), 0, 30), (field(b"middle"), 10, 10), (field(b"tail"), 25, 15)], bytes(range(40)))
    cases["gaps and trailing bytes"] = raw_archive(
        [(field(b"x"), 7, 5), (field(b"y"), 20, 3)], b"GAP-AAA" + b"xxxxx" + b"between!" + b"yyy" + b"TRAILING")
    cases["junk behind the NUL"] = raw_archive(
        [(field(b"name.txt", b"\xff\x00junk"), 0, 4), (field(b"", b"ABC"), 4, 4)], b"abcdefgh")
    cases["separators and drives"] = raw_archive(
        [(field(b"bg/a.txt"), 0, 1), (field(b"bg\\b.txt"), 1, 1), (field(b"C:\\data\\c.txt"), 2, 1),
         (field(b"D:d.txt"), 3, 1), (field(b"/abs/e.txt"), 4, 1), (field(b"bg/"), 5, 1)], b"123456")
    cases["shift-jis with 0x5C second bytes"] = raw_archive(
        [(field(b"\x83\x5c.txt"), 0, 2), (field(b"\x95\x5c\\\x83\x5c.txt"), 2, 2), (field(b"\x81"), 4, 1)],
        b"abcde")
    cases["duplicate and case-colliding names"] = raw_archive(
        [(field(b"info.txt"), 0, 1), (field(b"INFO.TXT"), 1, 1), (field(b"info.txt"), 2, 1),
         (field(b"Dir/a"), 3, 1), (field(b"dir/a"), 4, 1), (field(b"dir"), 5, 1)], b"ABCDEF")
    cases["device names and dot-dot"] = raw_archive(
        [(field(b"CON"), 0, 1), (field(b"nul.txt"), 1, 1), (field(b"../../escape.txt"), 2, 1),
         (field(b"a/../../b.txt"), 3, 1), (field(b"COM1 .log"), 4, 1), (field(b"lpt9"), 5, 1)], b"abcdef")
    cases["data inside the directory"] = raw_archive(
        [(field(b"head"), ("abs", 0), 8), (field(b"rest"), 0, 3)], b"xyz")
    cases["empty entries"] = raw_archive(
        [(field(b"empty1"), 0, 0), (field(b"full"), 0, 3), (field(b"empty2"), 3, 0)], b"abc")
    cases["a picture that does not decode"] = raw_archive(
        [(field(b"broken.ipf"), 0, len(undecodable_ipf(p0))), (field(b"good.ipf"), len(undecodable_ipf(p0)), len(p0))],
        undecodable_ipf(p0) + p0)
    cases["reserved names"] = raw_archive(
        [(field(b"zelpine-manifest.json"), 0, 2), (field(b"ZELPINE-KEPT.BIN"), 2, 2)], b"{}ab")
    return cases


def read_file(path):
    with open(path, "rb") as source:
        return source.read()


def tree_of(folder):
    found = set()
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(top, name), folder))
    return found


def unpacked_paths(folder, root):
    """What an unpack into folder writes, relative to root: the files its
    manifest lists, their folders, the manifest and the kept file."""
    with open(os.path.join(folder, MANIFEST)) as manifest:
        entries = json.load(manifest)["entries"]
    paths = {os.path.relpath(folder, root)}
    for name in [MANIFEST, "zelpine-kept.bin"] + [e["file"] for e in entries if e["written"] != "missing"]:
        parts = name.split("/")
        for depth in range(1, len(parts) + 1):
            paths.add(os.path.relpath(os.path.join(folder, *parts[:depth]), root))
    return paths


def expect_only_written(checks, root, before, expected, what):
    """Everything under root (the run's whole scratch tree) is what was there
    before and what the step was expected to write, no more and no less."""
    found = tree_of(root)
    checks.expect(found - before == expected,
                  "%s: written outside what was expected: %s; expected but not written: %s" % (
                      what, sorted(found - before - expected), sorted(expected - (found - before))))


def run_roundtrip(tools, work, checks):
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    tools.run("zelpine-sample", ["files"], sample)
    tools.run("zelpine-pack", ["files", "sample.dat"], sample)
    with open(os.path.join(sample, "sample.dat"), "rb") as archive:
        packed = archive.read()
    pictures = ipf_entries_of(packed)
    checks.expect(len(pictures) >= 2, "the sample archive holds pictures")
    cases = {"the sample, packed by zelpine-pack": packed}
    cases.update(layouts(pictures))
    for number, (what, archive) in enumerate(cases.items()):
        for options in ([], ["--bmp"]) if number == 0 else ([],):
            case = os.path.join(work, "case%d%s" % (number, "".join(options)))
            os.makedirs(case)
            with open(os.path.join(case, "in.dat"), "wb") as out:
                out.write(archive)
            code_page = ["--codepage", "932"] if "shift-jis" in what else ["--codepage", "1252"]
            before = tree_of(work)
            unpacked = tools.run("zelpine-pack", ["unpack"] + code_page + options + ["in.dat", "out"], case)
            checks.expect(unpacked.returncode == 0, "%s: unpack status %d: %s" % (
                what, unpacked.returncode, unpacked.stderr.decode(errors="replace")))
            expect_only_written(checks, work, before, unpacked_paths(os.path.join(case, "out"), work),
                                what + ": unpack")
            before = tree_of(work)
            repacked = tools.run("zelpine-pack", ["repack", "out", "again.dat"], case)
            checks.expect(repacked.returncode == 0, "%s: repack status %d: %s" % (
                what, repacked.returncode, repacked.stderr.decode(errors="replace")))
            expect_only_written(checks, work, before, {os.path.relpath(os.path.join(case, "again.dat"), work)},
                                what + ": repack")
            with open(os.path.join(case, "again.dat"), "rb") as again:
                checks.expect(again.read() == archive, "%s%s: the repacked archive differs" % (what, " ".join(options)))
            if options == ["--bmp"]:
                # The BMP files are those the plug-in delivers, byte for byte.
                tools.run("zelpine-host", ["extract", "in.dat", "-o", "delivered"], case)
                delivered = {name.upper(): os.path.join(case, "delivered", name)
                             for name in os.listdir(os.path.join(case, "delivered"))}
                with open(os.path.join(case, "out", MANIFEST)) as manifest:
                    bitmaps = [entry["file"] for entry in json.load(manifest)["entries"]
                               if entry["written"] == "picture"]
                checks.expect(len(bitmaps) == len(pictures), "--bmp: a .bmp for each picture: %s" % bitmaps)
                for path in bitmaps:
                    ours = read_file(os.path.join(case, "out", path))
                    theirs = delivered.get(os.path.basename(path).upper())
                    checks.expect(theirs is not None and read_file(theirs) == ours,
                                  "--bmp: %s is not the BMP the plug-in delivers" % path)
            if what == "shift-jis with 0x5C second bytes":
                names = tree_of(os.path.join(case, "out"))
                checks.expect("\u30bd.txt" in names and os.path.join("\u8868", "\u30bd.txt") in names,
                              "Shift-JIS names read with their second bytes: %s" % sorted(names))
            if what == "device names and dot-dot":
                names = tree_of(os.path.join(case, "out"))
                checks.expect("_CON" in names and "_nul.txt" in names and os.path.join("__", "__", "escape.txt") in names,
                              "device names and .. made safe: %s" % sorted(names))
            if what == "a picture that does not decode":
                with open(os.path.join(case, "out", MANIFEST)) as manifest:
                    entries = json.load(manifest)["entries"]
                checks.expect(entries[0]["written"] == "bytes" and "kept as stored" in entries[0]["note"]
                              and entries[1]["written"] == "picture", "an undecodable picture kept as stored")
    # An entry whose bytes lie outside the file: the rest is unpacked, status 3,
    # and the archive still comes back.
    case = os.path.join(work, "outside")
    os.makedirs(case)
    archive = raw_archive([(field(b"here.txt"), 0, 4), (field(b"gone.txt"), 100, 50)], b"here")
    with open(os.path.join(case, "in.dat"), "wb") as out:
        out.write(archive)
    before = tree_of(work)
    unpacked = tools.run("zelpine-pack", ["unpack", "in.dat", "out"], case)
    checks.expect(unpacked.returncode == 3 and b"gone.txt" in unpacked.stderr,
                  "an entry outside the file is named, status 3 (got %d)" % unpacked.returncode)
    checks.expect(os.path.exists(os.path.join(case, "out", "here.txt")), "the rest is unpacked")
    expect_only_written(checks, work, before, unpacked_paths(os.path.join(case, "out"), work),
                        "an entry outside the file: unpack")
    tools.run("zelpine-pack", ["repack", "out", "again.dat"], case)
    with open(os.path.join(case, "again.dat"), "rb") as again:
        checks.expect(again.read() == archive, "an archive with an entry outside the file comes back")


def host_entries(tools, case, archive):
    """Every entry as the module delivers it, through zelpine-host extract."""
    target = os.path.join(case, "host-" + archive)
    result = tools.run("zelpine-host", ["extract", archive, "-o", "host-" + archive], case)
    if result.returncode != 0:
        return None
    return {name: open(os.path.join(target, name), "rb").read() for name in os.listdir(target)}


def run_edit(tools, work, checks):
    case = os.path.join(work, "edit")
    os.makedirs(case)
    tools.run("zelpine-sample", ["files"], case)
    tools.run("zelpine-pack", ["files", "game.dat"], case)
    checks.expect(tools.run("zelpine-pack", ["unpack", "game.dat", "mod"], case).returncode == 0, "unpack")
    out = os.path.join(case, "mod")
    with open(os.path.join(out, "readme.txt"), "ab") as readme:
        readme.write(b"translated\n")
    picture_path = os.path.join(out, "pictures", "circles.png")
    picture = Image.open(picture_path)
    checks.expect(picture.mode == "P", "pictures come out as indexed PNG")
    pixels = picture.load()
    pixels[0, 0] = 200
    picture.save(picture_path)
    # Saved again without a change, in another layout: still the same picture.
    Image.open(os.path.join(out, "pictures", "stripes.png")).convert("RGB").save(os.path.join(out, "pictures", "stripes.png"))
    with open(os.path.join(out, "notes", "added.txt"), "wb") as added:
        added.write(b"a new entry\n")
    os.remove(os.path.join(out, "data", "all-bytes.bin"))
    result = tools.run("zelpine-pack", ["repack", "mod", "modded.dat"], case)
    report = result.stdout.decode(errors="replace")
    checks.expect(result.returncode == 0, "repack of the edited folder: %s" % result.stderr.decode(errors="replace"))
    for line in ("changed: readme.txt", "changed: pictures/circles.png (entry pictures/circles.bmp)",
                 "added: notes/added.txt",
                 "dropped: data/all-bytes.bin"):
        checks.expect(line in report, "repack says %r: %s" % (line, report))
    checks.expect("changed: pictures/stripes.png" not in report, "a picture saved as truecolour is unchanged")
    before = host_entries(tools, case, "game.dat")
    after = host_entries(tools, case, "modded.dat")
    if not checks.expect(before is not None and after is not None, "the module reads both archives"):
        return
    checks.expect(after.get("readme.txt", b"").endswith(b"translated\n"), "the text's change is delivered")
    checks.expect("added.txt" in after and "all-bytes.bin" not in after, "added and dropped entries")
    changed = Image.open(os.path.join(case, "host-modded.dat", "circles.BMP"))
    checks.expect(changed.getpixel((0, 0)) == 200, "the picture's change is delivered")
    for name, data in before.items():
        if name not in ("readme.txt", "circles.BMP", "all-bytes.bin"):
            checks.expect(after.get(name) == data, "%s delivered unchanged" % name)
    # Unchanged again: the same archive as the edited one.
    tools.run("zelpine-pack", ["unpack", "modded.dat", "again"], case)
    tools.run("zelpine-pack", ["repack", "again", "modded2.dat"], case)
    checks.expect(open(os.path.join(case, "modded.dat"), "rb").read() ==
                  open(os.path.join(case, "modded2.dat"), "rb").read(), "a repacked archive round-trips too")


def fresh_unpack(tools, work, name):
    case = os.path.join(work, name)
    os.makedirs(case)
    tools.run("zelpine-sample", ["files"], case)
    tools.run("zelpine-pack", ["files", "game.dat"], case)
    tools.run("zelpine-pack", ["unpack", "game.dat", "mod"], case)
    return case


def manifest_edits():
    """Hand edits of a manifest, each refused by repack: (what, the folder it
    edits, the edit, words the message must hold). "sample" is the sample
    archive unpacked; "gaps" an archive with gaps, a picture and an entry
    outside the file."""
    def entry(index, key, value):
        return lambda data: data["entries"][index].__setitem__(key, value)

    def top(key, value):
        return lambda data: data.__setitem__(key, value)

    def gap(index, key, value):
        return lambda data: data["gaps"][index].__setitem__(key, value)

    def picture(data):
        return next(e for e in data["entries"] if e["written"] == "picture")

    def last(data):
        return max(data["entries"], key=lambda e: e["offset"] + e["size"] if e["written"] != "missing" else -1)

    def each(*changes):
        def change(data):
            for one in changes:
                one(data)
        return change

    return [
        ("a plain entry's offset near 4 GiB", "sample", entry(0, "offset", 4294967040),
         ['entry 1 of the manifest', '"offset" 4294967040 + "size" 256 lies beyond "fileSize" 8210']),
        ("an offset of 2^32", "sample", entry(0, "offset", 2 ** 32), ['entry 1', '"offset"', '4294967295']),
        ("a size of 2^32 - 1", "sample", entry(0, "size", 2 ** 32 - 1), ['entry 1', '"size" 4294967295', 'beyond']),
        ("the last entry one byte longer", "sample",
         lambda data: last(data).__setitem__("size", last(data)["size"] + 1), ['"size"', 'beyond "fileSize" 8210']),
        ("a fileSize of 100", "sample", top("fileSize", 100), ['"directoryEnd" 350', '"fileSize" 100']),
        ("a fileSize of 0", "sample", top("fileSize", 0), ['"fileSize" 0']),
        ("a fileSize of 2^32", "sample", top("fileSize", 2 ** 32), ['"fileSize"', '4294967295']),
        ("a fileSize one byte short", "sample", top("fileSize", 8209), ['"fileSize" 8209', 'beyond']),
        ("a fileSize one byte past", "sample", top("fileSize", 8211), ['gaps', '"offset" 8210 + "size" 1']),
        ("a directoryEnd of 0", "sample", top("directoryEnd", 0), ['"directoryEnd" 0', 'ends (350)']),
        ("a directoryEnd one short", "sample", top("directoryEnd", 349), ['"directoryEnd" 349']),
        ("a byte after a name's NUL", "sample", lambda data: data["entries"][3].__setitem__(
            "nameField", data["entries"][3]["name"].encode("ascii").hex() + "0078"),
         ['"directoryEnd" 350', 'ends (351)']),
        ("a picture's keptOffset of 2^40", "sample", lambda data: picture(data).__setitem__("keptOffset", 2 ** 40),
         ['"keptOffset" 1099511627776', 'beyond the 6968 bytes of zelpine-kept.bin']),
        ("a picture's keptOffset past 2^40", "sample",
         lambda data: picture(data).__setitem__("keptOffset", 2 ** 40 + 1), ['"keptOffset"', 'is not a number']),
        ("a picture's kept bytes one past the kept file", "sample",
         lambda data: picture(data).__setitem__("keptOffset", 6968 - picture(data)["size"] + 1),
         ['"keptOffset"', 'beyond the 6968 bytes']),
        ("an entry in the file written missing", "sample", entry(0, "written", "missing"),
         ['entry 1', 'written "missing"', 'inside "fileSize" 8210']),
        ("a file listed twice", "sample", lambda data: data["entries"][1].__setitem__(
            "file", data["entries"][0]["file"].upper()), ['entry 2', 'listed twice', 'entry 1']),
        ("an absolute file", "sample", entry(0, "file", "/etc/passwd"), ['entry 1', 'not a path inside the folder']),
        ("a file with a backslash", "sample", entry(0, "file", "..\\x"), ['entry 1', 'not a path inside the folder']),
        ("the entry outside the file written as bytes", "gaps",
         each(entry(2, "written", "bytes"), entry(2, "file", "gone"), entry(2, "sha256", "0" * 64)),
         ['entry 3', '"offset" 1000000 + "size" 50 lies beyond']),
        ("no gaps", "gaps", top("gaps", []), ['lists 0 gaps', 'uncovered']),
        ("a gap one byte longer", "gaps", lambda data: data["gaps"][0].__setitem__("size", data["gaps"][0]["size"] + 1),
         ['gap 1 of the manifest', 'uncovered']),
        ("a gap in the directory", "gaps", gap(0, "offset", 4), ['gap 1', '"offset" 4', 'outside the data']),
        ("a gap past the end", "gaps", lambda data: data["gaps"][-1].__setitem__("size", 2 ** 32 - 1),
         ['"size" 4294967295', 'outside the data']),
        ("the gaps out of order", "gaps", lambda data: data["gaps"].reverse(), ['gap 2', 'does not follow']),
        ("a gap listed twice", "gaps", lambda data: data["gaps"].insert(0, dict(data["gaps"][0])),
         ['gap 2', 'does not follow']),
        ("a gap's keptOffset of 2^40", "gaps", gap(1, "keptOffset", 2 ** 40),
         ['gap 2', '"keptOffset" 1099511627776', 'beyond']),
        ("kept bytes nothing reads", "gaps",
         lambda data: data["gaps"][1].__setitem__("keptOffset", data["gaps"][0]["keptOffset"]),
         ['of zelpine-kept.bin belong to no picture entry and no gap']),
        ("a stub of an unfinished unpack beside a kept file", "sample",
         lambda data: (data.clear(), data.update({"format": "zelpine-pack manifest 1", "unfinished": True,
                                                   "entryCount": 11})), []),
    ]


def edit_manifest(case, change):
    """change(data) on the manifest of the folder mod in case, written back."""
    path = os.path.join(case, "mod", MANIFEST)
    with open(path) as manifest:
        data = json.load(manifest)
    change(data)
    with open(path, "w") as manifest:
        json.dump(data, manifest)


def run_manifest_edits(tools, work, checks, pictures):
    """Every hand edit of manifest_edits refused: status 1, its field and
    entry named, no archive written, never a crash (under the sanitizers,
    whose reports also end with status 1, no report either)."""
    bases = {"sample": fresh_unpack(tools, work, "edits-sample")}
    case = os.path.join(work, "edits-gaps")
    os.makedirs(case)
    archive = raw_archive([(field(b"a.txt"), 7, 5), (field(b"p.ipf"), 20, len(pictures[0])),
                           (field(b"gone"), ("abs", 1000000), 50)],
                          b"GAP-AAA" + b"xxxxx" + b"between!" + pictures[0] + b"TRAILING")
    with open(os.path.join(case, "in.dat"), "wb") as out:
        out.write(archive)
    unpacked = tools.run("zelpine-pack", ["unpack", "in.dat", "mod"], case)
    checks.expect(unpacked.returncode == 3, "the archive with gaps unpacks, one entry outside the file")
    bases["gaps"] = case
    with open(os.path.join(case, "mod", MANIFEST)) as manifest:
        layout = json.load(manifest)
    checks.expect(len(layout["gaps"]) == 3 and [e["written"] for e in layout["entries"]] == [
        "bytes", "picture", "missing"], "the archive with gaps unpacks as the table expects: %s" % layout)
    for number, (what, base, change, words) in enumerate(manifest_edits()):
        case = os.path.join(work, "edit%d" % number)
        shutil.copytree(os.path.join(bases[base], "mod"), os.path.join(case, "mod"), symlinks=True)
        edit_manifest(case, change)
        result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
        message = result.stderr.decode(errors="replace")
        checks.expect(result.returncode == 1 and message.startswith("zelpine-pack: ") and
                      all(w in message for w in words) and "Sanitizer" not in message and
                      "runtime error" not in message,
                      "%s: status %d, message %r" % (what, result.returncode, message))
        checks.expect(sorted(os.listdir(case)) == ["mod"], "%s: nothing written beside the folder" % what)

    # A kept file of the right size with its last byte changed (a gap's,
    # which no picture's digest covers): its whole digest is checked while
    # the archive is written, which is then not kept, and the kept file is
    # the one thing told, untouched folder or edited.
    def edit_the_text(case):
        with open(os.path.join(case, "mod", "a.txt"), "ab") as edited:
            edited.write(b"!")

    for what, edit in (("untouched", lambda case: None), ("a text edited", edit_the_text)):
        case = os.path.join(work, "changed-kept-" + what.replace(" ", "-"))
        shutil.copytree(os.path.join(bases["gaps"], "mod"), os.path.join(case, "mod"), symlinks=True)
        edit(case)
        with open(os.path.join(case, "mod", "zelpine-kept.bin"), "r+b") as kept:
            kept.seek(-1, os.SEEK_END)
            last = kept.read(1)
            kept.seek(-1, os.SEEK_END)
            kept.write(bytes([last[0] ^ 0xFF]))
        result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
        message = result.stderr.decode(errors="replace")
        checks.expect(result.returncode == 1 and message.count("zelpine-pack: ") == 1 and
                      "zelpine-kept.bin: missing or not what the manifest says" in message,
                      "a changed kept file, %s: status %d, message %r" % (what, result.returncode, message))
        checks.expect(sorted(os.listdir(case)) == ["mod"], "a changed kept file, %s: nothing written beside the "
                      "folder, found %s" % (what, sorted(os.listdir(case))))


def run_failures(tools, work, checks):
    def expect_refusal(case, args, status, words, what):
        result = tools.run("zelpine-pack", args, case)
        message = result.stderr.decode(errors="replace")
        checks.expect(result.returncode == status and all(w in message for w in words),
                      "%s: status %d (wanted %d), message %r" % (what, result.returncode, status, message))
        return result

    case = fresh_unpack(tools, work, "bad-json")
    with open(os.path.join(case, "mod", MANIFEST), "a") as manifest:
        manifest.write("}")
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["not valid JSON"], "invalid JSON")
    checks.expect(not os.path.exists(os.path.join(case, "out.dat")), "no archive after a refusal")

    case = fresh_unpack(tools, work, "no-manifest")
    os.remove(os.path.join(case, "mod", MANIFEST))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, [MANIFEST], "a missing manifest")

    case = fresh_unpack(tools, work, "no-kept")
    os.remove(os.path.join(case, "mod", "zelpine-kept.bin"))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["zelpine-kept.bin"], "a missing kept file")

    case = fresh_unpack(tools, work, "wrong-digest")
    edit_manifest(case, lambda data: data.__setitem__("directorySha256", "0" * 64))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["original archive"], "an archive digest edited")

    case = fresh_unpack(tools, work, "wrong-offset")
    edit_manifest(case, lambda data: data["entries"][0].__setitem__("offset", data["entries"][0]["offset"] + 1))
    # The bytes it no longer covers are no gap of the manifest.
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["gaps", "uncovered"], "an entry's offset edited")

    case = fresh_unpack(tools, work, "escaping-file")
    edit_manifest(case, lambda data: data["entries"][0].__setitem__("file", "../../game.dat"))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["not a path inside the folder"], "a file outside the folder")

    case = fresh_unpack(tools, work, "truncated-png")
    path = os.path.join(case, "mod", "pictures", "circles.png")
    data = open(path, "rb").read()
    open(path, "wb").write(data[:len(data) // 2])
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["circles.png", "not a readable PNG"], "a truncated PNG")

    case = fresh_unpack(tools, work, "sixteen-bit-png")
    Image.open(os.path.join(case, "mod", "pictures", "circles.png")).convert("L").convert("I;16").save(
        os.path.join(case, "mod", "pictures", "circles.png"))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["circles.png", "16 bits"], "a 16-bit PNG")

    case = fresh_unpack(tools, work, "foreign-colours")
    rgb = Image.open(os.path.join(case, "mod", "pictures", "circles.png")).convert("RGB")
    rgb.putpixel((0, 0), (1, 2, 3))
    rgb.putpixel((1, 0), (3, 2, 1))
    rgb.save(os.path.join(case, "mod", "pictures", "circles.png"))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["circles.png", "2 colours are not in the original palette", "(0, 0) #010203"],
                   "truecolour with colours beyond the palette")

    case = fresh_unpack(tools, work, "unstorable-colours")
    picture = Image.open(os.path.join(case, "mod", "pictures", "circles.png"))
    palette = picture.getpalette()
    palette[3 * 5:3 * 6] = [255, 0, 0]
    picture.putpalette(palette)
    picture.putpixel((0, 0), 5)
    picture.save(os.path.join(case, "mod", "pictures", "circles.png"))
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["circles.png", "entry 5", "16-239"],
                   "a picture using palette entry 5 with a colour")

    case = fresh_unpack(tools, work, "unspellable-name")
    open(os.path.join(case, "mod", "\U0001F600.txt"), "wb").write(b"smile")
    expect_refusal(case, ["repack", "mod", "out.dat"], 1, ["code page 932"], "an added name 932 cannot spell")
    os.makedirs(os.path.join(case, "folder"))
    open(os.path.join(case, "folder", "\u00e9t\u00e9\U0001F600.txt"), "wb").write(b"x")
    expect_refusal(case, ["folder", "plain.dat"], 1, ["code page 932"], "the folder mode refuses it too")
    result = tools.run("zelpine-pack", ["--codepage", "1252", "folder", "plain.dat"], case)
    checks.expect(result.returncode == 1, "1252 cannot spell it either")

    case = fresh_unpack(tools, work, "not-empty")
    expect_refusal(case, ["unpack", "game.dat", "mod"], 1, ["not empty", "--force"], "unpack into a full folder")
    checks.expect(tools.run("zelpine-pack", ["unpack", "--force", "game.dat", "mod"], case).returncode == 0,
                  "--force writes into it")
    expect_refusal(case, ["unpack", "nothing.dat", "x"], 1, ["nothing.dat", "cannot be opened"], "a missing archive")
    open(os.path.join(case, "bad.dat"), "wb").write(b"\x10\x00\x00\x00garbage and more")
    expect_refusal(case, ["unpack", "bad.dat", "x"], 1, ["not an archive of this kind"], "not an archive")
    expect_refusal(case, ["unpack", "game.dat"], 2, ["unpack takes an archive and a folder", "see zelpine-pack --help"],
                   "a missing operand")
    expect_refusal(case, ["unpack", "--codepage", "437", "game.dat", "x"], 2, ["932 or 1252"], "a wrong code page")
    version = tools.run("zelpine-pack", ["--version"], case)
    checks.expect(version.returncode == 0 and version.stdout.startswith(b"zelpine-pack "), "--version")

    with open(os.path.join(case, "game.dat"), "rb") as archive:
        run_manifest_edits(tools, work, checks, ipf_entries_of(archive.read()))

    if not tools.runner:
        # A full disk: a file may not grow beyond 3000 bytes. The program says
        # so with status 4 and leaves no file of the archive half-written.
        case = fresh_unpack(tools, work, "full-disk")
        result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case, limit_file_size=3000)
        checks.expect(result.returncode == 4 and b"out.dat" in result.stderr,
                      "a full disk while repacking: status %d, %r" % (result.returncode, result.stderr))
        checks.expect(not os.path.exists(os.path.join(case, "out.dat")), "no half-written archive")
        checks.expect(not [n for n in os.listdir(case) if n.endswith(".tmp")], "no temporary file left")
        result = tools.run("zelpine-pack", ["unpack", "game.dat", "full"], case, limit_file_size=3000)
        checks.expect(result.returncode == 4, "a full disk while unpacking: status %d" % result.returncode)
        for top, _, files in os.walk(os.path.join(case, "full")):
            for name in files:
                checks.expect(not name.endswith(".tmp"), "no temporary file left: " + name)
        # A link in the folder is never followed out of it.
        case = fresh_unpack(tools, work, "symlink")
        os.makedirs(os.path.join(case, "elsewhere"))
        os.makedirs(os.path.join(case, "links"))
        os.symlink(os.path.join(case, "elsewhere"), os.path.join(case, "links", "pictures"))
        result = tools.run("zelpine-pack", ["unpack", "--force", "game.dat", "links"], case)
        checks.expect(result.returncode == 4 and b"symbolic link" in result.stderr,
                      "a link where a folder goes is refused: %r" % result.stderr)
        checks.expect(os.listdir(os.path.join(case, "elsewhere")) == [], "nothing written through the link")


# The most memory the programs may map in run_memory: room for any run of
# these small archives, not for a picture of 65535 x 65535 pixels or a
# manifest of 3 GiB.
MEMORY_LIMIT = 2 << 30
ANY_PIXELS = ["--max-pixels", "4294836225"]


def declaring_pixels(picture, width, height):
    """The picture with another size in its bitmap head, its pixels as they were."""
    bitmap = 64 + struct.unpack_from("<I", picture, 60)[0]
    return picture[:bitmap + 8] + struct.pack("<HH", width, height) + picture[bitmap + 12:]


def png_declaring(width, height):
    """A small indexed PNG whose header declares width x height pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", bytes(768)) +
            chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IEND", b""))


def run_memory(tools, work, checks):
    """Memory running out under an address-space limit (natively, without
    the sanitizers): status 1 and the message, nothing half-written and
    nothing under a final name that was not whole; the same runs with what
    fits pass under the same limit."""
    case = fresh_unpack(tools, work, "memory")
    picture = ipf_entries_of(read_file(os.path.join(case, "game.dat")))[0]

    def archive(name, stored):
        with open(os.path.join(case, name), "wb") as out:
            out.write(raw_archive([(field(b"a.txt"), 0, 3), (field(b"p.ipf"), 3, len(stored))], b"aaa" + stored))

    def limited(args):  # the mode, then its options and operands
        result = tools.run("zelpine-pack", args[:1] + ["--jobs", "2"] + args[1:], case,
                           limit_address_space=MEMORY_LIMIT)
        return result, result.stderr.decode(errors="replace")

    archive("fits.dat", picture)
    archive("huge.dat", declaring_pixels(picture, 65535, 65535))
    result, message = limited(["unpack"] + ANY_PIXELS + ["fits.dat", "fits"])
    checks.expect(result.returncode == 0 and os.path.exists(os.path.join(case, "fits", "p.png")),
                  "unpack under the limit: status %d, %r" % (result.returncode, message))
    result, message = limited(["unpack"] + ANY_PIXELS + ["huge.dat", "huge"])
    checks.expect(result.returncode == 1 and "zelpine-pack: out of memory; nothing more was written" in message,
                  "unpack out of memory: status %d, %r" % (result.returncode, message))
    huge = os.path.join(case, "huge")
    left = tree_of(huge) if os.path.isdir(huge) else set()
    checks.expect(left <= {MANIFEST, "a.txt"} and ("a.txt" not in left or read_file(
        os.path.join(huge, "a.txt")) == b"aaa"), "unpack out of memory: only whole files left: %s" % sorted(left))
    stub = json.loads(read_file(os.path.join(huge, MANIFEST))) if MANIFEST in left else {}
    checks.expect(stub.get("unfinished") is True, "unpack out of memory: the manifest says unfinished: %r" % stub)

    result, message = limited(["repack", "mod", "fits.dat"])
    checks.expect(result.returncode == 0 and read_file(os.path.join(case, "fits.dat")) == read_file(
        os.path.join(case, "game.dat")), "repack under the limit: status %d, %r" % (result.returncode, message))
    os.remove(os.path.join(case, "fits.dat"))
    refusals = [
        # A picture decoded into more memory than there is: refused by name.
        ("a picture of 65535 x 65535 pixels", "pictures/circles.png", lambda path: open(path, "wb").write(
            png_declaring(65535, 65535)), "zelpine-pack: pictures/circles.png: out of memory for its pixels"),
        # A manifest too large to read: the run ends.
        ("a manifest of 3 GiB", MANIFEST, lambda path: os.truncate(path, 3 << 30),
         "zelpine-pack: out of memory; nothing more was written"),
    ]
    for what, name, change, words in refusals:
        folder = os.path.join(case, "mod-" + name.replace("/", "-"))
        shutil.copytree(os.path.join(case, "mod"), folder)
        change(os.path.join(folder, name))
        before = sorted(os.listdir(case))
        result, message = limited(["repack"] + ANY_PIXELS + [os.path.basename(folder), "out.dat"])
        checks.expect(result.returncode == 1 and words in message,
                      "repack with %s: status %d, %r" % (what, result.returncode, message))
        checks.expect(sorted(os.listdir(case)) == before, "repack with %s: nothing written: %s" % (
            what, sorted(set(os.listdir(case)) - set(before))))
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(run_script({"roundtrip": run_roundtrip, "edit": run_edit, "failures": run_failures,
                         "memory": run_memory}))
