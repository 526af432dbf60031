#!/usr/bin/python3
"""zelpine-pack repack beyond the plain round trip, natively or under Wine.

    repack_cases.py layouts --bin DIR [--runner WINE_RUN] --work DIR
        a table of layouts (shared and overlapping data, entries of no bytes
        sharing a position, data in the directory, gaps) unpacked, given an
        added file or an edited entry and repacked: through zelpine-host
        extract, every unedited entry delivers what it delivered before.
    repack_cases.py refusals --bin DIR [--runner WINE_RUN] --work DIR
        an unpack that did not finish (its stub, or a manifest marked so),
        a symbolic link in the folder (natively), kept bytes that are not the
        original's: refused with the reason and no archive; a file removed
        from a finished unpack's folder is dropped.
    repack_cases.py report --bin DIR [--runner WINE_RUN] --work DIR
        --dry-run says what would change, be added, dropped and laid out
        again, and writes nothing; the report's counts and plurals.
"""

import hashlib
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pack_roundtrip import MANIFEST, field, fresh_unpack, ipf_entries_of, layouts, raw_archive, read_file  # noqa: E402
from pack_testing import all_files, run_script  # noqa: E402

KEPT = "zelpine-kept.bin"
UNNAMED = re.compile(r"^entry-[0-9]+$")


def extract(tools, case, archive):
    """What the module delivers for each entry, by name, through zelpine-host."""
    target = "host-" + archive
    shutil.rmtree(os.path.join(case, target), ignore_errors=True)
    result = tools.run("zelpine-host", ["extract", archive, "-o", target], case)
    return result.returncode, all_files(os.path.join(case, target))


def sharing_layouts():
    """Entries of no bytes at the positions of others, and an entry to edit."""
    cases = {}
    cases["empty entries sharing a start"] = (raw_archive(
        [(field(b"z-first"), 0, 0), (field(b"a.txt"), 0, 4), (field(b"edit.txt"), 4, 4), (field(b"z-mid"), 8, 0),
         (field(b"c.txt"), 8, 4), (field(b"z-after"), 8, 0), (field(b"z-inside"), 13, 0), (field(b"d.txt"), 12, 4)],
        b"AAAAeditCCCCDDDD"), "edit.txt")
    cases["an empty entry answering for an edited one"] = (raw_archive(
        [(field(b"edit.txt"), 0, 4), (field(b"z.txt"), 0, 0), (field(b"b.txt"), 4, 4), (field(b"z2.txt"), 4, 0)],
        b"editBBBB"), "edit.txt")
    cases["overlaps around an edited entry"] = (raw_archive(
        [(field(b"whole"), 0, 12), (field(b"edit.txt"), 12, 4), (field(b"part"), 4, 4), (field(b"z"), 4, 0),
         (field(b"tail"), 16, 6), (field(b"tail-end"), 19, 3)], bytes(range(12)) + b"edit" + b"tail!!"), "edit.txt")
    return cases


def repack_and_compare(tools, checks, case, what, archive, edit):
    with open(os.path.join(case, "in.dat"), "wb") as out:
        out.write(archive)
    unpacked = tools.run("zelpine-pack", ["unpack", "--codepage", "932", "in.dat", "out"], case)
    if not checks.expect(unpacked.returncode == 0, "%s: unpack: %r" % (what, unpacked.stderr)):
        return
    if edit is None:
        with open(os.path.join(case, "out", "zz-added.txt"), "wb") as added:
            added.write(b"an added entry\n")
    else:
        with open(os.path.join(case, "out", edit), "ab") as edited:
            edited.write(b" and more")
    repacked = tools.run("zelpine-pack", ["repack", "out", "again.dat"], case)
    if not checks.expect(repacked.returncode == 0, "%s: repack: %r" % (what, repacked.stderr)):
        return
    checks.expect(b"laid out again" in repacked.stdout, "%s: laid out again: %r" % (what, repacked.stdout))
    before_status, before = extract(tools, case, "in.dat")
    after_status, after = extract(tools, case, "again.dat")
    checks.expect(before_status == after_status, "%s: extraction status %d, then %d" % (
        what, before_status, after_status))
    # The host names an entry without a name by its position, which moves:
    # those are compared by what they deliver.
    def by_position(files):
        return sorted(data for name, data in files.items() if UNNAMED.match(os.path.basename(name)))
    checks.expect(by_position(before) == by_position(after), "%s: the entries without a name deliver %r, was %r" % (
        what, by_position(after), by_position(before)))
    for name, data in sorted(before.items()):
        if (edit is not None and name == edit) or UNNAMED.match(os.path.basename(name)):
            continue
        checks.expect(after.get(name) == data, "%s: %s delivers %r, was %r" % (what, name, after.get(name), data))
    if edit is None:
        checks.expect(after.get("zz-added.txt") == b"an added entry\n", "%s: the added entry" % what)
    else:
        checks.expect(after.get(edit, b"").endswith(b" and more"), "%s: the edit is delivered" % what)


def run_layouts(tools, work, checks):
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    tools.run("zelpine-sample", ["files"], sample)
    tools.run("zelpine-pack", ["files", "sample.dat"], sample)
    cases = {what: (archive, None) for what, archive in layouts(ipf_entries_of(read_file(
        os.path.join(sample, "sample.dat")))).items()}
    cases.update(sharing_layouts())
    for number, (what, (archive, edit)) in enumerate(cases.items()):
        case = os.path.join(work, "layout%d" % number)
        os.makedirs(case)
        repack_and_compare(tools, checks, case, what, archive, edit)


def expect_refusal(tools, checks, case, words, what, status=1):
    result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
    message = result.stderr.decode(errors="replace")
    checks.expect(result.returncode == status and all(w in message for w in words),
                  "%s: status %d (wanted %d), message %r" % (what, result.returncode, status, message))
    checks.expect(not os.path.exists(os.path.join(case, "out.dat")), "%s: no archive written" % what)
    checks.expect(not [n for n in os.listdir(case) if n.endswith(".tmp")], "%s: no temporary file left" % what)


def manifest_of(case):
    with open(os.path.join(case, "mod", MANIFEST)) as manifest:
        return json.load(manifest)


def write_manifest(case, data):
    with open(os.path.join(case, "mod", MANIFEST), "w") as manifest:
        json.dump(data, manifest)


def run_refusals(tools, work, checks):
    # The stub an unpack writes before its first file, with some files written.
    case = fresh_unpack(tools, work, "stub")
    count = len(manifest_of(case)["entries"])
    listed = [entry["file"] for entry in manifest_of(case)["entries"]]
    for path in listed[:2]:
        os.remove(os.path.join(case, "mod", path))
    os.remove(os.path.join(case, "mod", KEPT))
    with open(os.path.join(case, "mod", MANIFEST), "w") as manifest:
        manifest.write('{\n "format": "zelpine-pack manifest 1",\n "unfinished": true,\n "entryCount": %d\n}\n' % count)
    expect_refusal(tools, checks, case, ["did not finish", "2 of %d entries are missing" % count],
                   "an unpack stopped before its manifest")

    # A whole manifest marked unfinished: the files it lacks were never written.
    case = fresh_unpack(tools, work, "unfinished")
    data = manifest_of(case)
    data["unfinished"] = True
    write_manifest(case, data)
    os.remove(os.path.join(case, "mod", data["entries"][0]["file"]))
    expect_refusal(tools, checks, case, ["the unpack into mod did not finish: 1 of %d entries is missing"
                                         % len(data["entries"])], "an unfinished unpack")

    # The same file removed from a finished unpack's folder: dropped.
    case = fresh_unpack(tools, work, "removed")
    removed = manifest_of(case)["entries"][0]["file"]
    os.remove(os.path.join(case, "mod", removed))
    result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
    checks.expect(result.returncode == 0 and ("dropped: " + removed).encode() in result.stdout,
                  "a removed file is dropped: %r %r" % (result.stdout, result.stderr))

    # A picture taken by its file's digest still has its kept bytes checked.
    case = fresh_unpack(tools, work, "kept-bytes")
    data = manifest_of(case)
    picture = next(entry for entry in data["entries"] if entry["written"] == "picture")
    checks.expect(len(picture.get("fileSha256", "")) == 64, "unpack records the picture file's digest")
    kept_path = os.path.join(case, "mod", KEPT)
    kept = bytearray(read_file(kept_path))
    kept[picture["keptOffset"] + picture["size"] // 2] ^= 0xFF
    with open(kept_path, "wb") as out:
        out.write(kept)
    data["kept"]["sha256"] = hashlib.sha256(kept).hexdigest()
    write_manifest(case, data)
    expect_refusal(tools, checks, case, [picture["file"], "kept stored bytes do not match"],
                   "kept bytes changed with the kept file's digest")

    if not tools.runner:
        for what, target in (("a link to a file outside", "/etc/hostname"), ("a link to a folder", "/tmp"),
                             ("a link to a file of the folder", "readme.txt")):
            case = fresh_unpack(tools, work, "link-" + what.replace(" ", "-"))
            os.symlink(target, os.path.join(case, "mod", "notes", "linked"))
            expect_refusal(tools, checks, case, [os.path.join("mod", "notes", "linked"), "symbolic link"], what)
        # A listed picture replaced by a link: refused, not dropped.
        case = fresh_unpack(tools, work, "link-in-place")
        picture = os.path.join(case, "mod", "pictures", "circles.png")
        shutil.move(picture, os.path.join(case, "circles.png"))
        os.symlink(os.path.join(case, "circles.png"), picture)
        expect_refusal(tools, checks, case, ["circles.png", "symbolic link"], "a listed file replaced by a link")


def run_report(tools, work, checks):
    case = fresh_unpack(tools, work, "dry-run")
    mod = os.path.join(case, "mod")
    with open(os.path.join(mod, "readme.txt"), "ab") as readme:
        readme.write(b"more\n")
    with open(os.path.join(mod, "new one.txt"), "wb") as added:
        added.write(b"new\n")
    removed = "data/all-bytes.bin"
    os.remove(os.path.join(mod, removed))
    before = sorted(os.listdir(case))
    result = tools.run("zelpine-pack", ["repack", "--dry-run", "mod", "out.dat"], case)
    report = result.stdout.decode(errors="replace")
    checks.expect(result.returncode == 0, "--dry-run: status %d, %r" % (result.returncode, result.stderr))
    for line in ("would change: readme.txt", "would add: new one.txt", "would drop: " + removed,
                 "(1 changed, 1 added, 1 dropped)", "laid out again", "nothing was written"):
        checks.expect(line in report, "--dry-run says %r: %s" % (line, report))
    checks.expect(sorted(os.listdir(case)) == before, "--dry-run writes nothing: %s" % sorted(os.listdir(case)))
    # What the dry run said is what the repack does.
    result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
    done = result.stdout.decode(errors="replace")
    checks.expect(done.replace("repacked", "would repack") == report.replace(
        "would change", "changed").replace("would add", "added").replace("would drop", "dropped").replace(
        "; nothing was written (--dry-run)", ""), "the repack does what the dry run said: %s" % done)
    # An untouched folder in place; one edit of the same size stays in place.
    case = fresh_unpack(tools, work, "plurals")
    result = tools.run("zelpine-pack", ["repack", "--dry-run", "mod", "out.dat"], case)
    checks.expect(b"(0 changed, 0 added, 0 dropped)" in result.stdout and b"the same bytes as the original"
                  in result.stdout and b"would " not in result.stdout.split(b"\n")[0][:0],
                  "an untouched dry run: %r" % result.stdout)
    os.remove(os.path.join(case, "mod", "readme.txt"))
    archive = raw_archive([(field(b"only.txt"), 0, 3)], b"one")
    single = os.path.join(work, "single")
    os.makedirs(single)
    with open(os.path.join(single, "in.dat"), "wb") as out:
        out.write(archive)
    tools.run("zelpine-pack", ["unpack", "in.dat", "mod"], single)
    with open(os.path.join(single, "mod", "only.txt"), "wb") as edited:
        edited.write(b"ONE")
    result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], single)
    checks.expect(b"repacked 1 entry (1 changed, 0 added, 0 dropped)" in result.stdout and
                  b"every entry where it was" in result.stdout, "one entry, in place: %r" % result.stdout)
    checks.expect(read_file(os.path.join(single, "out.dat")) == archive.replace(b"one", b"ONE"),
                  "an edit of the same size in place")


if __name__ == "__main__":
    sys.exit(run_script({"layouts": run_layouts, "refusals": run_refusals, "report": run_report}))
