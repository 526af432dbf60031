#!/usr/bin/python3
"""zelpine-host as a user meets it, through the module as built.

    host_tests.py names --bin DIR [--runner WINE_RUN] --codepage 932|1252 --work DIR
        an archive of Shift-JIS, Latin-1 and reserved names extracted in the
        code page (natively --codepage, under Wine the ANSI code page the
        locale makes); the file names checked on disk, and the same names
        from zelpine-pack unpack and (natively, with FUSE) the mount's tree;
        list's table and JSON of names decoded in the code page.
    host_tests.py interrupt --bin DIR [--runner WINE_RUN] --work DIR
        SIGINT (and natively SIGTERM) in the middle of a large entry: no file
        of that entry and no temporary file left.
    host_tests.py write-failures --bin DIR [--runner WINE_RUN] --work DIR
        a full disk and a folder it may not write to, on small file systems
        mounted for the test: the extraction stops at the first failure,
        with the system's reason.
    host_tests.py links --bin DIR --work DIR
        natively, a symbolic link planted where the output folder or a file
        of it goes: refused with a message naming it, and nothing written
        through it, whether it leads to a folder, a file or nothing.
    host_tests.py install --build DIR --bin DIR --work DIR
        cmake --install of the build into a scratch prefix: the tools, the
        module and the man pages where they belong, and the installed host
        finding the installed module.
    host_tests.py behaviour --bin DIR [--runner WINE_RUN] --module FILE --version V --work DIR
        the summary (replaced, kept, names found and not found), --keep,
        --ignore-case, the empty entry's note, --version, the plug-in found
        beside the program, and natively the progress line on a terminal.

Each run works in a new folder inside --work, removed when every check
passes. A check that needs what the machine does not allow (mounting, as
root) says so and the test is skipped.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pack"))
from pack_roundtrip import write_sparse_archive  # noqa: E402
from end_to_end import SKIPPED, Checks, Tools, all_files, build_archive, decode_ansi, described, read, write  # noqa: E402

# Stored names, with the file name the host gives each under code page 932
# and under 1252. The payloads tell the files apart.
NAME_CASES = [
    ("\u753b\u50cf.txt".encode("cp932"), "\u753b\u50cf.txt", "\u2030\u00e6\u2018\u0153.txt"),  # 画像
    (b"\x83\x65\x83\x58\x83\x67.txt", "\u30c6\u30b9\u30c8.txt", "\u0192e\u0192X\u0192g.txt"),  # テスト
    # 表: its second byte is a backslash's, which 1252 takes for a folder
    # separator, so that the plug-in lists what follows it.
    (b"\x95\x5c.txt", "\u8868.txt", ".txt"),
    (b"\xb1\xdd.txt", "\uff71\uff9d.txt", "\u00b1\u00dd.txt"),  # half-width ｱﾝ
    # In 932, 0xE9 begins a character that "." cannot end: it stays %E9.
    (b"caf\xe9.txt", "caf%E9.txt", "caf\u00e9.txt"),
    # One name to Windows in 1252: CAFÉ.TXT and café.txt.
    (b"CAF\xc9.TXT", "CAF\uff89.TXT", "CAF\u00c9~2.TXT"),
    # 0xFF is a private-use character in 932, as Windows converts it.
    (b"\xc0\xff.txt", "\uff80\uf8f3.txt", "\u00c0\u00ff.txt"),
    # A lead byte before a space in 932; a C1 control in 1252.
    (b"x\x81 y.txt", "x%81 y.txt", "x_ y.txt"),
    (b"ctl\x81\x9d.txt", "ctl\u25ce.txt", "ctl__.txt"),
    (b"COM\xb9.txt", "COM\uff79.txt", "_COM\u00b9.txt"),  # a device in 1252 (COM¹), ｹ in 932
    # Full-width A and a: one name to Windows in 932.
    (b"\x82\x60.txt", "\uff21.txt", "\u201a`.txt"),
    (b"\x82\x81.txt", "\uff41~2.txt", "\u201a_.txt"),
    (b'q"uote<>|*?.txt', "q_uote_____.txt", "q_uote_____.txt"),
    (b"NUL .txt", "_NUL .txt", "_NUL .txt"),
    (b"trail. ", "trail__", "trail__"),
    (b"100%.txt", "100%25.txt", "100%25.txt"),
    # Cut at 200 bytes of UTF-8: 66 of 漢, 50 of Š¿.
    (b"\x8a\xbf" * 100, "\u6f22" * 66, "\u0160\u00bf" * 50),
    # A lead byte with nothing after it, which the plug-in leaves out of
    # the name it lists (UNPACK_NAMES); %41 is as stored, not a byte.
    (b"end\x81", "end", "end_"),
    (b"%41\x81.txt", "%2541%81.txt", "%2541_.txt"),
    (b"aux\x81.c", "aux%81.c", "aux_.c"),
]
COLUMN = {932: 1, 1252: 2}
# Where the unpack, which names the stored bytes, differs from the host,
# which names what the plug-in lists: (stored name, code page) -> file name.
UNPACK_NAMES = {(b"end\x81", 932): "end%81"}
JAPANESE_PATH = "\u30a2\u30fc\u30ab\u30a4\u30d6.dat"  # アーカイブ.dat


def payload(index):
    return b"entry %d\n" % index


def stdout_text(tools, result):
    """The host's report as text: UTF-8 natively, the ANSI code page on Windows."""
    return decode_ansi(result.stdout, tools.codepage) if tools.runner else result.stdout.decode("utf-8")


def check_names(checks, tools, work):
    write(os.path.join(work, "names.dat"), build_archive([(name, payload(i)) for i, (name, _, _) in
                                                          enumerate(NAME_CASES)]))
    column = COLUMN[tools.codepage]
    expected = {payload(i): case[column] for i, case in enumerate(NAME_CASES)}
    result = tools.run("zelpine-host", ["extract", "names.dat", "-o", "out"], work)
    checks.expect(result.returncode == 0, "extract: status %d, %r" % (result.returncode, result.stderr))
    on_disk = {read(os.path.join(work, "out", name)): name for name in os.listdir(os.path.join(work, "out"))}
    checks.expect(len(on_disk) == len(NAME_CASES), "%d files for %d entries: %s"
                  % (len(on_disk), len(NAME_CASES), sorted(on_disk.values())))
    for content, name in expected.items():
        checks.expect(on_disk.get(content) == name, "the entry holding %r is written as %r, not %r"
                      % (content, on_disk.get(content), name))
    report = stdout_text(tools, result).splitlines()
    for name in expected.values():
        checks.expect(any(line == name or line.startswith(name + "  (entry ") for line in report),
                      "the report does not name %r:\n%s" % (name, "\n".join(report)))

    # A name typed as the system spells it finds the entry.
    first = NAME_CASES[0][column]
    asked = tools.run("zelpine-host", ["extract", "names.dat", "-o", "asked", first], work)
    checks.expect(asked.returncode == 0 and all_files(os.path.join(work, "asked")) == {first: payload(0)},
                  "extract %r: status %d, %r" % (first, asked.returncode, asked.stderr))
    # The wide form lists the names as the plug-in converts them, in the same code page.
    wide = tools.run("zelpine-host", ["--wide", "list", "names.dat", "--json"], work)
    listed = re.findall(r'"name": "([^"]*)"', wide.stdout.decode("utf-8"))
    checks.expect(listed[:2] == [NAME_CASES[0][column], NAME_CASES[1][column]],
                  "--wide lists %s" % listed[:2])

    unpack_expected = {payload(i): UNPACK_NAMES.get((case[0], tools.codepage), case[column])
                       for i, case in enumerate(NAME_CASES)}
    check_unpack_and_mount_names(checks, tools, work, unpack_expected)
    check_listing(checks, tools, work)

    if not tools.runner and tools.codepage == 932:
        # 932 is the default.
        default = Tools(tools.bin_dir).run("zelpine-host", ["extract", "names.dat", "-o", "default"], work)
        checks.expect(default.returncode == 0 and all_files(os.path.join(work, "default")) ==
                      all_files(os.path.join(work, "out")), "without --codepage the files differ")
    if tools.runner:
        # A path the ANSI code page cannot spell: the ANSI form says --wide
        # opens it (Wine 8.0's argv had "?????.dat" for it under 1252).
        shutil.copyfile(os.path.join(work, "names.dat"), os.path.join(work, JAPANESE_PATH))
        ansi = tools.run("zelpine-host", ["list", JAPANESE_PATH], work)
        if tools.codepage == 1252:
            checks.expect(ansi.returncode == 1 and b"--wide opens it" in ansi.stderr,
                          "ANSI form on %s: status %d, %r" % (JAPANESE_PATH, ansi.returncode, ansi.stderr))
        else:
            checks.expect(ansi.returncode == 0, "ANSI form on %s under 932: %r" % (JAPANESE_PATH, ansi.stderr))
        wide = tools.run("zelpine-host", ["--wide", "list", JAPANESE_PATH], work)
        checks.expect(wide.returncode == 0, "--wide on %s: %r" % (JAPANESE_PATH, wide.stderr))


# Stored names as `list` shows them in each code page: the table's text and
# JSON's "name" (its "nameHex" is always the stored bytes).
LIST_CASES = [
    ("\u753b\u50cf.txt".encode("cp932"), {932: ("\u753b\u50cf.txt",) * 2,
                                          1252: ("\u2030\u00e6\u2018\u0153.txt",) * 2}),
    # Broken pairs in 932: two names that only their bytes tell apart.
    (b"x\x81 y.txt", {932: ("x\\x81 y.txt", "x\ufffd y.txt"), 1252: ("x\\x81 y.txt", "x\u0081 y.txt")}),
    (b"x\x82 y.txt", {932: ("x\\x82 y.txt", "x\ufffd y.txt"), 1252: ("\u201a", "")}),
    (b"caf\xe9.txt", {932: ("caf\\xE9.txt", "caf\ufffd.txt"), 1252: ("caf\u00e9.txt",) * 2}),
    (b"tab\there.txt", {932: ("tab\\x09here.txt", "tab\there.txt"), 1252: ("tab\\x09here.txt", "tab\there.txt")}),
    (b"ctl\x81\x9d.txt", {932: ("ctl\u25ce.txt",) * 2, 1252: ("ctl\\x81\\x9D.txt", "ctl\u0081\u009d.txt")}),
    (b"\xc0\xff.txt", {932: ("\uff80\uf8f3.txt",) * 2, 1252: ("\u00c0\u00ff.txt",) * 2}),
    (b'q"uote<>|*?.txt', {932: ('q"uote<>|*?.txt',) * 2, 1252: ('q"uote<>|*?.txt',) * 2}),
]


def check_listing(checks, tools, work):
    """list decodes names in the code page, escaping only what does not
    convert or would not show; JSON gives the text and the exact bytes."""
    write(os.path.join(work, "listed.dat"), build_archive([(name, payload(i)) for i, (name, _) in
                                                           enumerate(LIST_CASES)]))
    table = tools.run("zelpine-host", ["list", "listed.dat"], work)
    listing = tools.run("zelpine-host", ["list", "listed.dat", "--json"], work)
    if not checks.expect(table.returncode == 0 and listing.returncode == 0,
                         "list: status %d and %d, %r" % (table.returncode, listing.returncode, listing.stderr)):
        return
    lines = stdout_text(tools, table).splitlines()
    rows = [line[lines[0].index("name"):] for line in lines[1:-1]]
    entries = json.loads(listing.stdout.decode("ascii"))["entries"]
    checks.expect(len(rows) == len(entries) == len(LIST_CASES), "listed %s and %s" % (rows, entries))
    for (stored, shown), row, entry in zip(LIST_CASES, rows, entries):
        table_text, json_text = shown[tools.codepage]
        if not json_text:  # 1252 reads 0x82 as a character of its own, U+201A
            table_text = json_text = "x%s y.txt" % table_text
        checks.expect(row == table_text, "the table shows %r as %r, not %r" % (stored, row, table_text))
        checks.expect(entry["name"] == json_text, "JSON names %r %r, not %r" % (stored, entry["name"], json_text))
        checks.expect(bytes.fromhex(entry["nameHex"]) == stored and entry["nameHex"] == entry["nameHex"].lower(),
                      "JSON gives %r the bytes %r" % (stored, entry["nameHex"]))


def can_mount(tools):
    return (not tools.runner and os.path.exists("/dev/fuse") and shutil.which("fusermount3") is not None
            and os.path.exists(os.path.join(tools.bin_dir, "zelpine-mount")))


def check_unpack_and_mount_names(checks, tools, work, expected):
    """zelpine-pack unpack and the mount's tree name each entry as the host
    does: the same file name, inside the folders the stored name gives."""
    codepage = ["--codepage", str(tools.codepage)]
    result = tools.run("zelpine-pack", ["unpack"] + codepage + ["names.dat", "unpacked"], work)
    if not checks.expect(result.returncode == 0, "unpack: status %d, %r" % (result.returncode, result.stderr)):
        return
    unpacked = {path: data for path, data in all_files(os.path.join(work, "unpacked")).items()
                if path not in ("zelpine-manifest.json", "zelpine-kept.bin")}
    by_content = {data: os.path.basename(path) for path, data in unpacked.items()}
    for content, name in expected.items():
        checks.expect(by_content.get(content) == name, "unpack writes the entry holding %r as %r, not %r"
                      % (content, by_content.get(content), name))
    if not can_mount(tools):
        print("the mount is not tried: no FUSE here, or a Windows build")
        return
    mount_point = os.path.join(work, "mounted")
    os.makedirs(mount_point)
    mount = subprocess.run([os.path.join(tools.bin_dir, "zelpine-mount")] + codepage + ["names.dat", mount_point],
                           cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
    if not checks.expect(mount.returncode == 0 and os.path.ismount(mount_point),
                         "zelpine-mount: status %d, %r" % (mount.returncode, mount.stderr)):
        return
    try:
        mounted = all_files(mount_point)
    finally:
        subprocess.run(["fusermount3", "-u", mount_point], check=False)
    checks.expect(mounted == unpacked, "the mount's tree differs from the unpack: %s against %s"
                  % (sorted(set(mounted) ^ set(unpacked)), "the same paths" if set(mounted) == set(unpacked)
                     else "other paths"))


# ---- interruption -----------------------------------------------------------------

# The files the sparse archive's entries become; anything else in their
# folder is a temporary file.
FINAL_NAME = re.compile(r"big[0-9]+\.bin$")


def temporary_files(folder):
    try:
        return [name for name in os.listdir(folder) if not FINAL_NAME.match(name)]
    except FileNotFoundError:
        return []


def unnamed_files(pid, folder):
    """The files the process has open in folder that have no name there (a
    temporary file made unnamed, given its name only once it is whole)."""
    inside = os.path.realpath(folder) + os.sep
    found = []
    try:
        for descriptor in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
            except OSError:
                continue
            if target.startswith(inside) and not os.path.lexists(target):
                found.append(target)
    except OSError:
        pass
    return found


def start(tools, args, cwd):
    command, env = tools.command("zelpine-host", args)
    return subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def wait_for_temporary(process, folder, limit=60):
    """Until a file is being written in folder: a temporary file there, named
    or (natively) unnamed."""
    deadline = time.time() + limit
    while process.poll() is None and time.time() < deadline:
        if temporary_files(folder) or unnamed_files(process.pid, folder):
            return True
        time.sleep(0.001)
    return False


def check_interrupted_folder(checks, label, folder, count, size):
    left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    checks.expect(not temporary_files(folder), "%s: temporary files left: %s" % (label, left))
    for name in left:
        checks.expect(os.path.getsize(os.path.join(folder, name)) == size,
                      "%s: %s holds %d of %d bytes" % (label, name, os.path.getsize(os.path.join(folder, name)), size))
    checks.expect(len(left) < count, "%s: every entry was written before the interruption landed" % label)


def check_interrupt(checks, tools, work):
    # Natively the host is stopped while it writes, so that the signal lands
    # in the middle of the entry whose temporary file is there.
    count, size = 3, 128 << 20
    write_sparse_archive(os.path.join(work, "big.dat"), [b"big%d.bin" % i for i in range(count)], size)
    for number in (signal.SIGINT, signal.SIGTERM):
        label = signal.Signals(number).name
        folder = os.path.join(work, "out-" + label)
        process = start(tools, ["extract", "big.dat", "-o", folder], work)
        if not checks.expect(wait_for_temporary(process, folder), "%s: never saw a temporary file" % label):
            process.kill()
            process.communicate()
            continue
        os.kill(process.pid, signal.SIGSTOP)
        before = sorted(name for name in os.listdir(folder) if FINAL_NAME.match(name))
        os.kill(process.pid, number)
        os.kill(process.pid, signal.SIGCONT)
        _, stderr = process.communicate(timeout=60)
        checks.expect(process.returncode == -number, "%s: status %d" % (label, process.returncode))
        checks.expect(b"interrupted; the file being written is removed" in stderr, "%s: %r" % (label, stderr))
        after = sorted(os.listdir(folder))
        checks.expect(after == before, "%s: files %s after the signal, %s before it" % (label, after, before))
        check_interrupted_folder(checks, label, folder, count, size)


def windows_process(process, marker):
    """The process of the Windows program that process started: under
    scripts/wine-run.sh process itself (Wine's loader), unless a runner
    starts it as a process of its own, as Debian's wine does a 64-bit
    program through start.exe."""
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % entry) as comm, open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                if comm.read().startswith("zelpine-host") and marker.encode() in cmdline.read():
                    return int(entry)
        except (OSError, ValueError):
            continue
    return process.pid


def check_interrupt_under_wine(checks, tools, work):
    # Wine 8.0 turns SIGINT into the console's Ctrl-C, on a thread of its own
    # a second or two later, so the signal is sent as soon as the first
    # temporary file is there and lands wherever the host is by then;
    # stopping the process, as natively, would not hold the write back.
    # SIGTERM ends a Wine process without a word to it: nothing to test
    # there, as TerminateProcess on Windows.
    count, size = 10, 256 << 20
    write_sparse_archive(os.path.join(work, "big.dat"), [b"big%d.bin" % i for i in range(count)], size)
    folder = os.path.join(work, "out")
    process = start(tools, ["extract", "big.dat", "-o", folder], work)
    if not checks.expect(wait_for_temporary(process, folder), "never saw a temporary file"):
        process.kill()
        process.communicate()
        return
    os.kill(windows_process(process, folder), signal.SIGINT)
    _, stderr = process.communicate(timeout=120)
    checks.expect(process.returncode == 130, "status %d, %r" % (process.returncode, stderr))
    checks.expect(b"zelpine-host: interrupted" in stderr, "%r" % stderr)
    print("Ctrl-C landed %s" % ("while a file was written" if b"being written" in stderr else "between files"))
    check_interrupted_folder(checks, "SIGINT", folder, count, size)


# ---- a full disk, no permission -----------------------------------------------------

def mount_tmpfs(folder, options):
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return result.returncode == 0, result.stdout.decode(errors="replace").strip()


def check_stopped(checks, label, result, reason, written, count, remaining):
    stderr = result.stderr.decode(errors="replace")
    checks.expect(result.returncode == 4, "%s: status %d, %r" % (label, result.returncode, stderr))
    failures = [line for line in stderr.splitlines() if "cannot " in line]
    checks.expect(len(failures) == 1 and reason in failures[0],
                  "%s: not one failure with the reason %r: %r" % (label, reason, stderr))
    stdout = result.stdout.decode(errors="replace")
    checks.expect("%d of %d entries written to" % (written, count) in stdout and
                  "stopped at the first failure to write: %d entries not tried" % remaining in stdout,
                  "%s: the summary says %r" % (label, stdout))


def check_write_failures(checks, tools, work):
    count, size = 8, 300 * 1024
    entries = [(b"f%d.bin" % i, bytes([i]) * size) for i in range(count)]
    write(os.path.join(work, "files.dat"), build_archive(entries))
    small = os.path.join(work, "small")
    mounted, why = mount_tmpfs(small, "size=1m")
    if not mounted:
        print("no tmpfs can be mounted here (%s): a full disk and no permission are not tried" % why)
        return SKIPPED
    try:
        result = tools.run("zelpine-host", ["extract", "files.dat", "-o", os.path.join(small, "out")], work)
        # 1 MiB holds three of the 300 KiB files; the fourth fails. The
        # reason is the system's: Wine 8.0 says "Disk full".
        check_stopped(checks, "full disk", result, "Disk full" if tools.runner else "No space left on device",
                      3, count, count - 4)
        written = all_files(os.path.join(small, "out"))
        checks.expect(written == {name.decode(): data for name, data in entries[:3]},
                      "full disk: left %s" % sorted(written))
    finally:
        subprocess.run(["umount", small])

    if tools.runner:
        # Root writes anywhere, and Wine cannot run as another user in this
        # prefix: a read-only file system, which Wine 8.0 reports as
        # "Access denied".
        locked = os.path.join(work, "locked")
        mounted, why = mount_tmpfs(locked, "size=1m")
        if not checks.expect(mounted, "tmpfs: %s" % why):
            return None
        try:
            os.makedirs(os.path.join(locked, "out"))
            subprocess.run(["mount", "-o", "remount,ro", locked], check=True)
            result = tools.run("zelpine-host", ["extract", "files.dat", "-o", os.path.join(locked, "out")], work)
            check_stopped(checks, "no permission", result, "Access denied", 0, count, count - 1)
        finally:
            subprocess.run(["umount", locked])
        return None
    # Natively as a user who may not write to the folder (root may write
    # anywhere), where the system says "Permission denied".
    folder = os.path.join(work, "locked")
    os.makedirs(folder)
    os.chmod(folder, 0o555)
    os.chmod(work, 0o755)  # mkdtemp's folder is the owner's alone
    command, _ = tools.command("zelpine-host", ["extract", "files.dat", "-o", folder])
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    result = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=120)
    check_stopped(checks, "no permission", result, "Permission denied", 0, count, count - 1)
    checks.expect(os.listdir(folder) == [], "no permission: left %s" % os.listdir(folder))
    return None


# ---- links in the output path ----------------------------------------------------

# (what, the output folder, the link's path and the path it leads to, both
# in the working folder). The output folder and the way to it are the
# user's to choose, links and all; below the output folder nothing is followed.
LINK_CASES = [
    ("a file to a file", "out-file", "out-file/readme.txt", "target.txt"),
    ("a file to a folder", "out-folder-target", "out-folder-target/readme.txt", "elsewhere"),
    ("a file to nothing", "out-dangling", "out-dangling/readme.txt", "nothing.txt"),
]


def check_links(checks, tools, work):
    entries = [(b"readme.txt", b"from the archive\n"), (b"other.txt", b"other\n")]
    write(os.path.join(work, "links.dat"), build_archive(entries))
    for what, folder, link, target in LINK_CASES:
        case = os.path.join(work, what.replace(" ", "-"))
        os.makedirs(os.path.join(case, "elsewhere"))
        write(os.path.join(case, "target.txt"), b"precious\n")
        os.makedirs(os.path.join(case, folder), exist_ok=True)
        if link == folder:
            os.rmdir(os.path.join(case, folder))
        os.symlink(os.path.join(case, target), os.path.join(case, link))
        result = tools.run("zelpine-host", ["extract", os.path.join(work, "links.dat"), "-o", folder], case)
        stderr = result.stderr.decode(errors="replace")
        checks.expect(result.returncode == 4 and '"%s"' % link in stderr and "symbolic link" in stderr,
                      "%s: a link is not refused by name: %s" % (what, described(result)))
        checks.expect(os.listdir(os.path.join(case, "elsewhere")) == [] and
                      read(os.path.join(case, "target.txt")) == b"precious\n" and
                      not os.path.lexists(os.path.join(case, "nothing.txt")),
                      "%s: written through the link" % what)
        checks.expect(os.path.islink(os.path.join(case, link)), "%s: the link itself was replaced" % what)
    # A link as the output folder or above it is followed: the user named the way.
    for what, folder in (("above the output folder", "linked/out"), ("as the output folder", "linked")):
        case = os.path.join(work, what.replace(" ", "-"))
        os.makedirs(os.path.join(case, "real"))
        os.symlink(os.path.join(case, "real"), os.path.join(case, "linked"))
        result = tools.run("zelpine-host", ["extract", os.path.join(work, "links.dat"), "-o", folder], case)
        written = os.path.join(case, "real", folder[len("linked/"):]) if "/" in folder else os.path.join(case, "real")
        checks.expect(result.returncode == 0 and all_files(written) == {name.decode(): data for name, data in entries},
                      "a link %s: %s" % (what, described(result)))


# ---- what the host says, and where it finds the plug-in ---------------------------

def lines_of(result):
    return result.stdout.decode(errors="replace").splitlines()


def check_summaries(checks, tools, work):
    for program, args in (("zelpine-sample", ["sample"]), ("zelpine-pack", ["sample", "sample.dat"])):
        result = tools.run(program, args, work)
        if not checks.expect(result.returncode == 0, "%s: %r" % (program, result.stderr)):
            return
    first = tools.run("zelpine-host", ["extract", "sample.dat", "-o", "out"], work)
    count = len(all_files(os.path.join(work, "out")))
    checks.expect(first.returncode == 0 and lines_of(first)[-1] == "%d of %d entries written to out" % (count, count),
                  "first extraction: %r" % first.stdout)
    # An empty entry, which the format allows, is no failure.
    checks.expect(b'note: entry "empty.txt" at ' in first.stderr and
                  b"is empty; empty entries are written as empty files" in first.stderr and b"SPI_" not in first.stderr,
                  "the empty entry: %r" % first.stderr)

    readme = os.path.join(work, "out", "readme.txt")
    original = read(readme)
    write(readme, b"changed by hand\n")
    kept = tools.run("zelpine-host", ["extract", "-k", "sample.dat", "-o", "out"], work)
    checks.expect(kept.returncode == 0 and lines_of(kept) == [
        "0 of %d entries written to out" % count, "%d files already there kept as they were (--keep)" % count],
        "--keep: %r" % kept.stdout)
    checks.expect(read(readme) == b"changed by hand\n", "--keep replaced readme.txt")
    again = tools.run("zelpine-host", ["extract", "sample.dat", "-o", "out"], work)
    checks.expect(again.returncode == 0 and lines_of(again)[-2:] == [
        "%d of %d entries written to out" % (count, count), "%d of them replaced files that were there" % count],
        "extracting again: %r" % again.stdout)
    checks.expect(read(readme) == original, "readme.txt was not replaced")

    # Names asked: counted against what was asked, each entry written once.
    named = tools.run("zelpine-host", ["extract", "sample.dat", "-o", "named", "readme.txt", "STRIPES.bmp",
                                       "nonexist", "readme.txt"], work)
    checks.expect(named.returncode == 1 and lines_of(named) == [
        "4 names asked: 2 found, 2 not found", "readme.txt", "1 of 1 entry written to named"],
        "named: %r %r" % (named.stdout, named.stderr))
    checks.expect(b'no entry named "STRIPES.bmp"' in named.stderr and b'no entry named "nonexist"' in named.stderr,
                  "named: %r" % named.stderr)
    folded = tools.run("zelpine-host", ["extract", "--ignore-case", "sample.dat", "-o", "folded", "README.TXT",
                                        "STRIPES.bmp"], work)
    checks.expect(folded.returncode == 0 and lines_of(folded)[0] == "2 names asked: 2 found, 0 not found" and
                  sorted(all_files(os.path.join(work, "folded"))) == ["readme.txt", "stripes.BMP"],
                  "--ignore-case: %r %r" % (folded.stdout, folded.stderr))
    usage = tools.run("zelpine-host", ["--help"], work)
    checks.expect(b"folds the case of the ASCII" in usage.stdout and b"must match exactly" in usage.stdout,
                  "--help does not say how names are looked up")


def check_versions(checks, tools, work, version):
    for program in ("zelpine-host", "zelpine-sample"):
        result = tools.run(program, ["--version"], work)
        checks.expect(result.returncode == 0 and result.stdout == ("%s %s\n" % (program, version)).encode(),
                      "%s --version: %r" % (program, result.stdout))


def check_module_beside(checks, tools, work, module):
    """The host copied into a folder of its own finds the plug-in beside it,
    and without one there says where it looked."""
    program = "zelpine-host" + (".exe" if tools.runner else "")
    beside = os.path.join(work, "copy")
    alone = os.path.join(work, "alone")
    for folder in (beside, alone):
        os.makedirs(folder)
        shutil.copy2(os.path.join(tools.bin_dir, program), folder)
    shutil.copy2(module, beside)
    name = os.path.basename(module)
    found = Tools(beside, tools.runner).run("zelpine-host", ["info"], work)
    first = found.stdout.split(b"\n", 1)[0].decode(errors="replace")
    checks.expect(found.returncode == 0 and re.search(r"copy[/\\]%s$" % re.escape(name), first) is not None,
                  "the copy beside the plug-in: status %d, %r, %r" % (found.returncode, first, found.stderr))
    missing = Tools(alone, tools.runner).run("zelpine-host", ["info"], work)
    checks.expect(missing.returncode == 3 and ("no %s found (looked for " % name).encode() in missing.stderr,
                  "the copy alone: status %d, %r" % (missing.returncode, missing.stderr))


def screen_lines(data):
    """The lines a terminal shows for the bytes: a carriage return goes back
    to the line's start, and what follows overwrites what was there."""
    lines, line, column = [], [], 0
    for character in data.decode("utf-8", errors="replace"):
        if character == "\n":
            lines.append("".join(line).rstrip())
            line, column = [], 0
        elif character == "\r":
            column = 0
        else:
            if column < len(line):
                line[column] = character
            else:
                line.append(character)
            column += 1
    if line:
        lines.append("".join(line).rstrip())
    return lines


def run_on_terminal(command, cwd, stderr_too):
    import pty
    master, slave = pty.openpty()
    process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=slave if stderr_too else subprocess.PIPE)
    os.close(slave)
    output = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    stderr = b"" if stderr_too else process.stderr.read()
    process.wait()
    return output, stderr


def check_progress(checks, tools, work):
    entries = [(b"file%02d.txt" % i, b"%d\n" % i) for i in range(30)]
    write(os.path.join(work, "many.dat"), build_archive(entries))
    command, _ = tools.command("zelpine-host", ["extract", "many.dat", "-o", "many"])
    output, _ = run_on_terminal(command, work, True)
    wanted = [name.decode() for name, _ in entries] + ["30 of 30 entries written to many"]
    checks.expect(b"extracting 30/30" in output, "no progress line on the terminal: %r" % output[:200])
    checks.expect(screen_lines(output) == wanted, "the terminal shows:\n%s" % "\n".join(screen_lines(output)))
    output, stderr = run_on_terminal(command, work, False)
    checks.expect(b"extracting" not in stderr and b"extracting" not in output,
                  "a progress line went elsewhere than a terminal: %r" % stderr)


def check_install(checks, build, work):
    prefix = os.path.join(work, "prefix")
    result = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    if not checks.expect(result.returncode == 0, "cmake --install: %r" % result.stdout):
        return
    installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                       for folder, _, names in os.walk(prefix) for name in names)
    library = [path for path in installed if path.endswith("/libzelpine.so")]
    tools = ["zelpine-host", "zelpine-pack"]
    if os.path.exists(os.path.join(build, "bin", "zelpine-mount")):  # built where libfuse3 is found
        tools.append("zelpine-mount")
    wanted = sorted(["bin/" + tool for tool in tools] + ["share/man/man1/%s.1.gz" % tool for tool in tools])
    checks.expect(len(library) == 1 and sorted(set(installed) - set(library)) == wanted,
                  "installed %s" % installed)
    info = subprocess.run([os.path.join(prefix, "bin", "zelpine-host"), "info"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    module = os.path.realpath(info.stdout.split(b"\n", 1)[0][len(b"module: "):].decode()) if library else ""
    checks.expect(info.returncode == 0 and library and module == os.path.join(prefix, library[0]),
                  "the installed host: status %d, %r %r" % (info.returncode, info.stdout[:200], info.stderr))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["names", "interrupt", "write-failures", "links", "install", "behaviour"])
    parser.add_argument("--build")
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--codepage", type=int, choices=[932, 1252])
    parser.add_argument("--module")
    parser.add_argument("--version")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    tools = Tools(os.path.abspath(options.bin), options.runner, options.codepage)
    os.makedirs(options.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="host-%s-" % options.mode, dir=options.work)
    checks = Checks("zelpine-host, %s" % options.mode)
    status = None
    if options.mode == "names":
        check_names(checks, tools, work)
    elif options.mode == "interrupt":
        (check_interrupt_under_wine if tools.runner else check_interrupt)(checks, tools, work)
    elif options.mode == "write-failures":
        status = check_write_failures(checks, tools, work)
    elif options.mode == "links":
        check_links(checks, tools, work)
    elif options.mode == "install":
        check_install(checks, os.path.abspath(options.build), work)
    else:
        check_versions(checks, tools, work, options.version)
        check_summaries(checks, tools, work)
        check_module_beside(checks, tools, work, os.path.abspath(options.module))
        if not tools.runner:
            check_progress(checks, tools, work)
    if status is None:
        status = checks.finish()
    if status == 0 or status == SKIPPED:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("the working folder is kept: %s" % work, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
