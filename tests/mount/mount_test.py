#!/usr/bin/python3
"""zelpine-mount mounted for real, its files held to what the other tools write.

    mount_test.py STEP --bin DIR --work DIR

    views     the sample and the archives of the unpack's table of hand-made
              layouts (hostile names among them): in the tree, every file,
              path and size equals zelpine-pack unpack's output; with --bmp
              every picture is the BMP the plug-in delivers under the name
              unpack --bmp gives; in --flat every file and name equals what
              zelpine-host --wide extract writes from GetFile; file and
              identify on every picture; the archive's times and sizes in stat
    threads   reads at random offsets and lengths from 8 threads at once
    viewer    a PNG of the mount opened by feh under Xvfb, the screen's pixels
              compared with the picture's
    changes   the archive changed in place, replaced and removed while
              mounted: reads fail with EIO, a message says so, and the mount
              unmounts cleanly with exit status 0; a detached mount's message
              in its --log file
    flat      a table of archives whose entries GetFile cannot deliver: the
              flat view lists only what it delivers, every file reads
    pictures  pictures whose fill runs make 64 Mpixels of 48 KB: none is made
              at mount time, each is made when first asked for; over
              --max-pixels a picture shows its stored bytes and name
    failures  messages and exit statuses of bad command lines, archives and
              mount points, --help and --version

FUSE is needed: where /dev/fuse is missing every step fails and says so.
"""

import argparse
import errno
import io
import itertools
import os
import random
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pack"))
import pack_roundtrip  # noqa: E402  (the unpack's table of hand-made layouts, its checks)
from pack_testing import Checks, files_of, read  # noqa: E402

UNPACK_OWN_FILES = {"zelpine-manifest.json", "zelpine-kept.bin"}


class Tools:
    def __init__(self, bin_dir):
        self.bin_dir = bin_dir

    def path(self, program):
        return os.path.join(self.bin_dir, program)

    def run(self, program, args, cwd=None, timeout=300):
        return subprocess.run([self.path(program)] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


class Mounted:
    """zelpine-mount ARCHIVE at a new folder; detached, or with -f in the
    foreground (then its exit status is checked on leaving)."""

    def __init__(self, tools, archive, folder, options=(), foreground=False):
        self.tools, self.archive, self.folder = tools, archive, folder
        self.options, self.foreground = list(options), foreground
        self.process = None
        self.status = None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        command = [self.tools.path("zelpine-mount")] + self.options + [self.archive, self.folder]
        if self.foreground:
            self.process = subprocess.Popen(command + ["-f"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(200):
                if os.path.ismount(self.folder) or self.process.poll() is not None:
                    break
                time.sleep(0.05)
        else:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=120)
            self.status = result.returncode
            self.messages = result.stderr.decode("utf-8", "replace")
        if not os.path.ismount(self.folder):
            raise RuntimeError("zelpine-mount %s did not mount: %s" % (" ".join(self.options), self.stop()))
        return self

    def stop(self):
        """Unmounts; returns the foreground process's messages."""
        if os.path.ismount(self.folder):
            subprocess.run(["fusermount3", "-u", self.folder], check=False)
        if self.process is None:
            return getattr(self, "messages", "")
        try:
            _, messages = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, messages = self.process.communicate()
        self.status = self.process.returncode
        self.messages = messages.decode("utf-8", "replace")
        return self.messages

    def __exit__(self, *exception):
        self.stop()
        return False


def folders_of(folder):
    return {os.path.relpath(os.path.join(top, name), folder)
            for top, folders, _ in os.walk(folder) for name in folders}


def sample_archive(tools, work):
    tools.run("zelpine-sample", [os.path.join(work, "sample")])
    archive = os.path.join(work, "sample.dat")
    tools.run("zelpine-pack", [os.path.join(work, "sample"), archive])
    return archive


def hand_made_archives(tools, work, sample):
    pictures = pack_roundtrip.ipf_entries_of(read(sample))
    archives = {}
    for number, (case, data) in enumerate(sorted(pack_roundtrip.layouts(pictures).items())):
        path = os.path.join(work, "layout-%02d.dat" % number)
        with open(path, "wb") as out:
            out.write(data)
        archives[case] = path
    return archives


def unpacked(tools, work, archive, name, options=()):
    folder = os.path.join(work, name)
    tools.run("zelpine-pack", ["unpack"] + list(options) + [archive, folder])
    return folder


def check_tree(checks, label, mounted, expected):
    """Every file of the mount against the unpack's folder: the same paths
    and folders, the same bytes, stat sizes that equal the bytes read."""
    shown = files_of(mounted)
    wanted = {path: full for path, full in files_of(expected).items() if path not in UNPACK_OWN_FILES}
    checks.expect(set(shown) == set(wanted), "%s: the mount's files %s are the unpack's %s"
                  % (label, sorted(shown), sorted(wanted)))
    checks.expect(folders_of(mounted) == folders_of(expected), "%s: the same folders as the unpack" % label)
    for path in sorted(set(shown) & set(wanted)):
        data = read(shown[path])
        checks.expect(os.stat(shown[path]).st_size == len(data), "%s: %s: stat size is the bytes read" % (label, path))
        checks.expect(data == read(wanted[path]), "%s: %s equals the unpack's file" % (label, path))
    return shown


def check_picture_tools(checks, label, paths, kind):
    for path in paths:
        described = subprocess.run(["file", "-b", path], stdout=subprocess.PIPE).stdout.decode()
        identified = subprocess.run(["identify", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        checks.expect(described.startswith({"png": "PNG image data", "bmp": "PC bitmap"}[kind]) and
                      ("8-bit colormap" in described if kind == "png" else " x 8" in described),
                      "%s: file says %s is an 8-bit %s: %s" % (label, path, kind, described.strip()))
        words = identified.stdout.decode("utf-8", "replace").split()
        checks.expect(identified.returncode == 0 and len(words) > 1 and words[1].startswith(kind.upper()),
                      "%s: identify reads %s: %s" % (label, path, identified.stdout + identified.stderr))


def step_views(tools, work, checks):
    sample = sample_archive(tools, work)
    archives = {"sample": sample}
    archives.update(hand_made_archives(tools, work, sample))
    mount = os.path.join(work, "mnt")
    for case, archive in archives.items():
        expected = unpacked(tools, work, archive, "unpacked-" + os.path.basename(archive))
        with Mounted(tools, archive, mount):
            shown = check_tree(checks, case, mount, expected)
            # Nothing in the mount names a place outside it.
            for path in shown:
                checks.expect(os.path.realpath(os.path.join(mount, path)).startswith(os.path.realpath(mount) + "/"),
                              "%s: %s lies inside the mount" % (case, path))
            if case == "sample":
                archive_status = os.stat(archive)
                for path, full in shown.items():
                    status = os.stat(full)
                    checks.expect(status.st_mtime_ns == archive_status.st_mtime_ns and
                                  stat.S_IMODE(status.st_mode) == stat.S_IMODE(archive_status.st_mode) & 0o444,
                                  "sample: %s has the archive's time and read permissions" % path)
                check_picture_tools(checks, "sample", [p for p in shown.values() if p.endswith(".png")], "png")

    # --bmp: the unpack --bmp's names and files, the pictures being the BMP
    # files the plug-in delivers.
    expected = unpacked(tools, work, sample, "unpacked-bmp", ["--bmp"])
    extracted = os.path.join(work, "extracted")
    tools.run("zelpine-host", ["--wide", "extract", sample, "-o", extracted])
    with Mounted(tools, sample, mount, ["--bmp"]):
        shown = check_tree(checks, "--bmp", mount, expected)
        bitmaps = [path for path in shown if path.endswith(".bmp") and path.startswith("pictures/")]
        checks.expect(len(bitmaps) == 6, "--bmp: the sample's six pictures as .bmp: %s" % bitmaps)
        for path in bitmaps:
            delivered = os.path.join(extracted, os.path.basename(path)[:-4] + ".BMP")
            checks.expect(read(shown[path]) == read(delivered), "--bmp: %s is the BMP the plug-in delivers" % path)
        check_picture_tools(checks, "--bmp", [shown[path] for path in bitmaps], "bmp")

    # --flat: zelpine-host --wide extract writes the plug-in's view, through
    # GetFile, with the module switched to the same code page.
    for (case, archive), page in itertools.product(archives.items(), ("1252", "932")):
        case_in = "%s (%s)" % (case, page)
        extracted = os.path.join(work, "extracted-%s-%s" % (page, os.path.basename(archive)))
        tools.run("zelpine-host", ["--wide", "--codepage", page, "extract", archive, "-o", extracted])
        with Mounted(tools, archive, mount, ["--flat", "--codepage", page]):
            shown = files_of(mount)
            delivered = files_of(extracted)
            # What the plug-in lists but GetFile refuses (a picture that does
            # not decode; an entry whose position the first entry there, an
            # empty one, decides) is not shown: no file in the view fails.
            refused = {"a picture that does not decode": "broken.BMP", "empty entries": "full"}.get(case)
            if refused:
                checks.expect(refused not in delivered and refused not in shown,
                              "--flat %s: %s, which GetFile refuses, is left out" % (case_in, refused))
            checks.expect(set(shown) == set(delivered), "--flat %s: the names %s are zelpine-host's %s"
                          % (case_in, sorted(shown), sorted(delivered)))
            checks.expect(not folders_of(mount), "--flat %s: one folder" % case_in)
            for name in sorted(set(shown) & set(delivered)):
                data = read(shown[name])
                checks.expect(data == read(delivered[name]), "--flat %s: %s is what GetFile delivers" % (case_in, name))
                checks.expect(os.stat(shown[name]).st_size == len(data), "--flat %s: %s stat size" % (case_in, name))
            if case == "sample" and page == "1252":
                check_picture_tools(checks, "--flat", [p for n, p in shown.items() if n.endswith(".BMP")], "bmp")

    # Code page 932 by default: a Shift-JIS name shows as its characters.
    japanese = os.path.join(work, "japanese")
    os.makedirs(os.path.join(japanese, "\u7d75"))
    with open(os.path.join(japanese, "\u7d75", "\u540d\u524d.txt"), "wb") as out:
        out.write(b"kana")
    tools.run("zelpine-pack", [japanese, os.path.join(work, "japanese.dat")])
    with Mounted(tools, os.path.join(work, "japanese.dat"), mount):
        checks.expect(read(os.path.join(mount, "\u7d75", "\u540d\u524d.txt")) == b"kana",
                      "code page 932: the Shift-JIS names shown as their characters")
    with Mounted(tools, os.path.join(work, "japanese.dat"), mount, ["--flat"]):
        checks.expect(os.listdir(mount) == ["\u540d\u524d.txt"], "--flat, code page 932: %s" % os.listdir(mount))


def step_threads(tools, work, checks):
    sample = sample_archive(tools, work)
    expected = unpacked(tools, work, sample, "unpacked")
    mount = os.path.join(work, "mnt")
    # In the foreground, so that what the process says and its status are
    # seen (a sanitizer's report among them).
    mounted = Mounted(tools, sample, mount, ["--cache", "0"], foreground=True)
    with mounted:
        files = {path: read(full) for path, full in files_of(expected).items() if path not in UNPACK_OWN_FILES}
        paths = sorted(files)
        wrong = []
        start = threading.Barrier(8)

        def reader(seed):
            chooser = random.Random(seed)
            start.wait()
            for _ in range(400):
                path = chooser.choice(paths)
                size = len(files[path])
                offset = chooser.randint(0, size + 10)
                length = chooser.choice([1, 7, 100, 4096, 70000, size + 20])
                # Direct reads reach the mount at exactly this offset and
                # length; the others come through the kernel's page cache.
                direct = chooser.random() < 0.5
                descriptor = os.open(os.path.join(mount, path), os.O_RDONLY | (os.O_DIRECT if direct else 0))
                try:
                    got = os.pread(descriptor, length, offset)
                finally:
                    os.close(descriptor)
                if got != files[path][offset:offset + length]:
                    wrong.append((path, offset, length, direct))

        threads = [threading.Thread(target=reader, args=(seed,)) for seed in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        checks.expect(not wrong, "8 threads, 3200 reads at random places, half of them direct, no picture cache: wrong slices %s" % wrong[:5])
    checks.expect(mounted.status == 0 and not mounted.messages,
                  "the mount ends with status 0 and says nothing: %s %s" % (mounted.status, mounted.messages))


def accepts_clients(screen, display, seconds=10.0):
    """Whether the server that said display is running and takes a
    connection on its socket: the display number alone is no promise that
    the socket under /tmp/.X11-unix is the new server's."""
    path = "/tmp/.X11-unix/X" + display[1:]
    deadline = time.monotonic() + seconds
    while screen.poll() is None and time.monotonic() < deadline:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                probe.connect(path)
                return True
        except OSError:
            time.sleep(0.05)
    return False


def show_in_viewer(work, picture_path, size):
    """Shows the picture in feh on a new Xvfb screen; the screen's pixels in
    the picture's place, and what went wrong when there are none."""
    read_display, write_display = os.pipe()
    server_said = os.path.join(work, "xvfb.txt")
    with open(server_said, "wb") as out:
        screen = subprocess.Popen(["Xvfb", "-displayfd", str(write_display), "-screen", "0", "320x240x24",
                                   "-nolisten", "tcp"], pass_fds=(write_display,), stdout=out, stderr=out)
    os.close(write_display)
    # The server writes the number and its new line in two writes, and dies
    # when the second finds the pipe closed: read up to the new line.
    said_display = b""
    while not said_display.endswith(b"\n"):
        more = os.read(read_display, 32)
        if not more:
            break
        said_display += more
    display = ":" + said_display.decode().strip()
    os.close(read_display)
    if display == ":" or not accepts_clients(screen, display):
        screen.kill()
        screen.wait()
        return None, "Xvfb did not come up on %s (status %s): %s" % (
            display, screen.returncode, read(server_said).decode("utf-8", "replace"))
    environment = dict(os.environ, DISPLAY=display)
    said = os.path.join(work, "feh.txt")
    with open(said, "wb") as out:
        viewer = subprocess.Popen(["feh", "-x", "--geometry", "%dx%d+0+0" % size, picture_path],
                                  env=environment, stdout=out, stderr=out)
    shot = os.path.join(work, "screen.png")
    pixels = None
    try:
        for _ in range(40):
            time.sleep(0.25)
            if viewer.poll() is not None:
                break
            subprocess.run(["import", "-window", "root", shot], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if os.path.exists(shot):
                pixels = Image.open(shot).convert("RGB").crop((0, 0) + size).tobytes()
                if pixels == Image.open(picture_path).convert("RGB").tobytes():
                    break
        alive = viewer.poll() is None
    finally:
        viewer.kill()
        viewer.wait()
        # Ended with SIGTERM, not SIGKILL: a killed server leaves its lock
        # file and socket behind, and the next server to start, here or in
        # another test run, can be handed that display and be unreachable.
        screen.terminate()
        try:
            screen.wait(timeout=10)
        except subprocess.TimeoutExpired:
            screen.kill()
            screen.wait()
    return pixels, None if alive else "feh ended on %s: %s; Xvfb: %s" % (
        display, read(said).decode("utf-8", "replace"), read(server_said).decode("utf-8", "replace"))


def step_viewer(tools, work, checks):
    sample = sample_archive(tools, work)
    mount = os.path.join(work, "mnt")
    with Mounted(tools, sample, mount):
        picture_path = os.path.join(mount, "pictures", "circles.png")
        picture = Image.open(picture_path).convert("RGB")
        pixels, trouble = show_in_viewer(work, picture_path, picture.size)
        checks.expect(trouble is None, "feh keeps showing the mount's picture: %s" % trouble)
        checks.expect(pixels == picture.tobytes(),
                      "feh under Xvfb shows the mount's PNG pixel for pixel (screenshot in %s)" % work)


def eio_within(path, seconds=5.0):
    """Whether reading path fails with EIO, at once or within seconds (the
    mount notices some changes through the file system's notices)."""
    deadline = time.time() + seconds
    while True:
        try:
            read(path)
        except OSError as error:
            return error.errno == errno.EIO
        if time.time() > deadline:
            return False
        time.sleep(0.1)


def step_changes(tools, work, checks):
    sample = sample_archive(tools, work)
    mount = os.path.join(work, "mnt")
    other = os.path.join(work, "other")
    os.makedirs(other)
    with open(os.path.join(other, "readme.txt"), "wb") as out:
        out.write(b"another archive's readme\n")
    tools.run("zelpine-pack", [other, os.path.join(work, "other.dat")])

    def replaced(archive):
        os.replace(os.path.join(work, "other.dat"), archive)
        tools.run("zelpine-pack", [other, os.path.join(work, "other.dat")])

    def changed_in_place(archive):
        with open(archive, "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0xFF]))

    def removed(archive):
        os.remove(archive)

    for how, change in [("replaced", replaced), ("changed in place", changed_in_place), ("removed", removed)]:
        archive = os.path.join(work, "held.dat")
        shutil.copyfile(sample, archive)
        mounted = Mounted(tools, archive, mount, foreground=True)
        with mounted:
            before = read(os.path.join(mount, "readme.txt"))
            read(os.path.join(mount, "pictures", "edges.png"))
            change(archive)
            checks.expect(eio_within(os.path.join(mount, "readme.txt")),
                          "%s: reading a file read before fails with EIO" % how)
            checks.expect(eio_within(os.path.join(mount, "notes", "numbers.csv")),
                          "%s: reading a file not read before fails with EIO" % how)
            checks.expect(eio_within(os.path.join(mount, "pictures", "edges.png")),
                          "%s: reading a picture fails with EIO" % how)
            checks.expect(before != b"another archive's readme\n", "%s: the first read was the archive's" % how)
        checks.expect(not os.path.ismount(mount), "%s: unmounted" % how)
        checks.expect(mounted.status == 0, "%s: zelpine-mount -f ends with status 0 (%s)" % (how, mounted.status))
        checks.expect("every read fails with EIO" in mounted.messages and archive in mounted.messages,
                      "%s: a message names the archive and says reads fail: %s" % (how, mounted.messages))


def step_changes_logged(tools, work, checks):
    """A detached mount: what it says at start-up comes on standard error
    before the command returns; what it says later goes to its --log."""
    sample = sample_archive(tools, work)
    archive = os.path.join(work, "logged.dat")
    data = read(sample)
    # One more entry whose bytes lie beyond the end: a note at start-up.
    directory_length = struct.unpack_from("<I", data, 0)[0]
    extra = struct.pack("<III", 12 + 6, len(data) + 18 + 100, 10) + b"gone\0\0"
    offsets_fixed = bytearray(data[:4 + directory_length])
    at = 4
    while at < 4 + directory_length:
        size, offset, stored = struct.unpack_from("<III", offsets_fixed, at)
        struct.pack_into("<I", offsets_fixed, at + 4, offset + len(extra))
        at += size
    struct.pack_into("<I", offsets_fixed, 0, directory_length + len(extra))
    with open(archive, "wb") as out:
        out.write(bytes(offsets_fixed) + extra + data[4 + directory_length:])
    log = os.path.join(work, "mount.log")
    with open(log, "w") as out:
        out.write("an earlier line\n")
    mount = os.path.join(work, "mnt")
    with Mounted(tools, archive, mount, ["--log", log]) as mounted:
        checks.expect(mounted.status == 0 and "gone: left out" in mounted.messages,
                      "detached: the start-up note on standard error before it returns: %s" % mounted.messages)
        checks.expect(read(os.path.join(mount, "readme.txt")) == read(os.path.join(
            unpacked(tools, work, sample, "unpacked"), "readme.txt")), "the mount with a log reads as usual")
        os.replace(sample, archive)
        checks.expect(eio_within(os.path.join(mount, "readme.txt")), "replaced under a detached mount: EIO")
        said = ""
        for _ in range(100):
            said = read(log).decode("utf-8", "replace")
            if "every read fails with EIO" in said:
                break
            time.sleep(0.05)
    lines = said.splitlines()
    changed = [line for line in lines if "every read fails with EIO" in line]
    checks.expect(lines[:1] == ["an earlier line"], "--log appends to what the file held: %s" % lines[:2])
    checks.expect(len(changed) == 1 and archive in changed[0] and
                  re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} zelpine-mount\[\d+\]: ", changed[0]),
                  "the log has one line with the time naming the replaced archive: %s" % lines)
    checks.expect(any("gone: left out" in line for line in lines), "the start-up note is in the log too: %s" % lines)


def raw_picture(head_of, width, height, stream):
    """An IPF entry with the head (palette, tags) of an existing one, of
    width x height pixels and the given pixel stream."""
    length = struct.unpack_from("<I", head_of, 60)[0]
    chunk = 64 + length
    head = bytearray(head_of[:chunk + 32])
    struct.pack_into("<HH", head, chunk + 8, width, height)
    return bytes(head) + stream


def flat_cases(pictures):
    """(what, entries, data, options, left out, shown as stored): archives
    whose flat view must leave out what GetFile cannot deliver."""
    p0 = pictures[0]
    cut = pack_roundtrip.undecodable_ipf(p0)
    length = struct.unpack_from("<I", p0, 60)[0]
    width, height = struct.unpack_from("<HH", p0, 64 + length + 8)
    copy_first = raw_picture(p0, width, height, b"\x1f\xff\x00" + p0[64 + length + 32 + 3:])
    field = pack_roundtrip.field
    return [
        ("a plain entry behind an empty one", [(field(b"empty"), 0, 0), (field(b"full"), 0, 3), (field(b"next"), 3, 2)],
         b"abcde", [], {"full"}, {}),
        ("a picture behind an empty one", [(field(b"e.txt"), 0, 0), (field(b"pic.ipf"), 0, len(p0))], p0, [],
         {"pic.BMP"}, {}),
        ("a picture whose stream ends early", [(field(b"broken.ipf"), 0, len(cut)), (field(b"good.ipf"), len(cut), len(p0))],
         cut + p0, [], {"broken.BMP"}, {}),
        ("a picture copying from before its start", [(field(b"copy.ipf"), 0, len(copy_first)), (field(b"t.txt"), 0, 4)],
         copy_first, [], {"copy.BMP"}, {}),
        ("bytes beyond the end", [(field(b"inside"), 0, 2), (field(b"outside"), 1, 50)], b"xyz", [], {"outside"}, {}),
        ("a picture over --max-pixels", [(field(b"big.ipf"), 0, len(p0)), (field(b"small.txt"), len(p0), 4)],
         p0 + b"text",
         ["--max-pixels", str(width * height - 1)], set(), {"big.ipf": p0}),
    ]


def step_flat(tools, work, checks):
    sample = sample_archive(tools, work)
    pictures = pack_roundtrip.ipf_entries_of(read(sample))
    mount = os.path.join(work, "mnt")
    for number, (what, entries, data, options, left_out, as_stored) in enumerate(flat_cases(pictures)):
        archive = os.path.join(work, "flat-%02d.dat" % number)
        with open(archive, "wb") as out:
            out.write(pack_roundtrip.raw_archive(entries, data))
        extracted = os.path.join(work, "extracted-%02d" % number)
        tools.run("zelpine-host", ["--wide", "--codepage", "1252", "extract", archive, "-o", extracted])
        delivered = {name: read(path) for name, path in files_of(extracted).items()}
        with Mounted(tools, archive, mount, ["--flat", "--codepage", "1252"] + options, foreground=True) as mounted:
            shown = {}
            for name, path in files_of(mount).items():
                try:
                    shown[name] = read(path)
                    checks.expect(os.stat(path).st_size == len(shown[name]), "%s: %s: stat size" % (what, name))
                except OSError as error:
                    checks.expect(False, "%s: %s is listed but cannot be read: %s" % (what, name, error))
        checks.expect(not (left_out & set(shown)) and not (left_out & set(delivered)),
                      "%s: %s, which GetFile does not deliver, is left out: %s" % (what, sorted(left_out), sorted(shown)))
        for name in sorted(left_out):
            checks.expect(name + ": left out" in mounted.messages, "%s: a note says %s is left out: %s"
                          % (what, name, mounted.messages))
        expected = dict(delivered)
        for name, stored in as_stored.items():
            expected.pop(name[:-4] + ".BMP", None)
            expected[name] = stored
        checks.expect(shown == expected, "%s: the flat view is what GetFile delivers: %s against %s"
                      % (what, sorted(shown), sorted(expected)))
        checks.expect(mounted.status == 0, "%s: the mount ends with status 0" % what)


def fill_bomb(head_of, side=8192):
    """side x side pixels (64 Mpixels at 8192) in fills of 4096: 48 KB."""
    return raw_picture(head_of, side, side, b"\x0f\xff\x30" * (side * side // 4096))


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def step_pictures(tools, work, checks):
    sample = sample_archive(tools, work)
    p0 = pack_roundtrip.ipf_entries_of(read(sample))[0]
    bomb = fill_bomb(p0)
    names = [b"bombs/b%d.ipf" % i for i in range(6)]
    entries = [(pack_roundtrip.field(name), i * len(bomb), len(bomb)) for i, name in enumerate(names)]
    archive = os.path.join(work, "bombs.dat")
    with open(archive, "wb") as out:
        out.write(pack_roundtrip.raw_archive(entries, bomb * len(names)))
    checks.expect(os.path.getsize(archive) < 400 * 1024, "six pictures of 64 Mpixels in %d bytes" % os.path.getsize(archive))
    mount = os.path.join(work, "mnt")
    with Mounted(tools, archive, mount, ["--cache", "0"], foreground=True) as mounted:
        listed = sorted(os.listdir(os.path.join(mount, "bombs")))
        checks.expect(listed == ["b%d.png" % i for i in range(6)], "the pictures are named as pictures: %s" % listed)
        # Made at mount time, six pictures would take 6 x 64 MiB of pixels.
        at_start = peak_memory_kib(mounted.process.pid)
        checks.expect(at_start is not None and at_start < 64 * 1024,
                      "mounted and listed by name, no picture made: peak %s KiB" % at_start)
        path = os.path.join(mount, "bombs", "b3.png")
        data = read(path)
        checks.expect(os.stat(path).st_size == len(data), "the picture made when first read: stat size is its bytes")
        picture = Image.open(io.BytesIO(data))
        checks.expect(picture.size == (8192, 8192) and picture.mode == "P",
                      "the picture is an 8192 x 8192 indexed PNG: %s %s" % (picture.size, picture.mode))
    checks.expect(mounted.status == 0, "the mount ends with status 0: %s" % mounted.messages)
    # Over --max-pixels: stored bytes under the stored name, and a note.
    with Mounted(tools, archive, mount, ["--max-pixels", str(8192 * 8192 - 1)], foreground=True) as mounted:
        listed = sorted(os.listdir(os.path.join(mount, "bombs")))
        checks.expect(listed == ["b%d.ipf" % i for i in range(6)], "over the limit: the stored names: %s" % listed)
        checks.expect(read(os.path.join(mount, "bombs", "b0.ipf")) == bomb, "over the limit: the stored bytes")
    checks.expect("--max-pixels raises the limit" in mounted.messages, "a note names the option: %s" % mounted.messages)
    # At the limit, a picture is made.
    with Mounted(tools, archive, mount, ["--max-pixels", str(8192 * 8192)]):
        checks.expect(sorted(os.listdir(os.path.join(mount, "bombs")))[0] == "b0.png", "at the limit: a picture")


def step_failures(tools, work, checks):
    sample = sample_archive(tools, work)
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    full = os.path.join(work, "full")
    os.makedirs(full)
    with open(os.path.join(full, "something"), "w") as out:
        out.write("x")
    not_archive = os.path.join(work, "not-an-archive.dat")
    with open(not_archive, "wb") as out:
        out.write(b"\xff\xff\x00\x00 this is no archive")
    cases = [
        # (arguments, status, words the message must have)
        ([], 2, "an archive and a mount point are needed"),
        ([sample], 2, "an archive and a mount point are needed"),
        ([sample, empty, empty], 2, "one archive and one mount point only"),
        (["--codepage", "437", sample, empty], 2, "--codepage takes 932 or 1252"),
        (["--cache", "lots", sample, empty], 2, "--cache takes a number of mebibytes"),
        (["--flat", "--bmp", sample, empty], 2, "--bmp is for the tree"),
        (["--max-pixels", "0", sample, empty], 2, "--max-pixels takes a number of pixels above 0"),
        (["--max-pixels", "many", sample, empty], 2, "--max-pixels takes a number of pixels above 0"),
        (["--log", os.path.join(work, "no-folder", "log"), sample, empty], 2, "cannot open the log"),
        (["--no-such-option", sample, empty], 2, "no-such-option"),
        (["-o", "no_such_mount_option", sample, empty], 2, "no_such_mount_option"),
        ([os.path.join(work, "missing.dat"), empty], 1, "cannot open"),
        ([empty, empty], 1, "it is a folder"),
        ([not_archive, empty], 1, "not an archive of this kind"),
        ([sample, os.path.join(work, "nowhere")], 3, "does not exist"),
        ([sample, os.path.join(full, "something")], 3, "is not a folder"),
        ([sample, full], 3, "is not empty"),
    ]
    for arguments, status, words in cases:
        result = tools.run("zelpine-mount", arguments, timeout=60)
        message = result.stderr.decode("utf-8", "replace")
        checks.expect(result.returncode == status and words in message,
                      "zelpine-mount %s: status %d (got %d) and a message with %r: %s"
                      % (" ".join(arguments), status, result.returncode, words, message))
        checks.expect(not os.path.ismount(empty), "zelpine-mount %s mounted nothing" % " ".join(arguments))
    result = tools.run("zelpine-mount", ["--help"])
    text = result.stdout.decode()
    checks.expect(result.returncode == 0 and "usage: zelpine-mount" in text and "default 64" in text and
                  "fusermount3 -u" in text, "--help: usage, the cache's size, how to unmount: %s" % text)
    result = tools.run("zelpine-mount", ["--version"])
    checks.expect(result.returncode == 0 and result.stdout.decode().startswith("zelpine-mount ") and
                  len(result.stdout.decode().splitlines()) == 1, "--version: one line: %s" % result.stdout)
    # The default detaches once mounted: the command returns with the mount in place.
    mount = os.path.join(work, "mnt")
    with Mounted(tools, sample, mount, ["-o", "allow_other,noatime"]) as mounted:
        checks.expect(mounted.status == 0 and os.path.ismount(mount), "detached: status 0 with the mount in place")
        with open("/proc/self/mounts") as table:
            line = [row.split() for row in table if row.split()[1] == os.path.realpath(mount)]
        checks.expect(len(line) == 1 and line[0][0] == os.path.realpath(sample) and line[0][2] == "fuse.zelpine" and
                      "ro" in line[0][3].split(",") and "allow_other" in line[0][3].split(",") and
                      "noatime" in line[0][3].split(","),
                      "the mount is named after the archive, read-only, with the -o options passed on: %s" % line)
        try:
            with open(os.path.join(mount, "readme.txt"), "ab"):
                pass
            checks.expect(False, "writing into the mount is refused")
        except OSError as error:
            checks.expect(error.errno in (errno.EROFS, errno.EACCES), "writing is refused: %s" % error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=["views", "threads", "viewer", "changes", "flat", "pictures", "failures"])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args()
    if not os.path.exists("/dev/fuse"):
        print("FAILED: /dev/fuse is missing: FUSE is not available here, so nothing could be mounted "
              "(install fuse3, load the fuse module, or give the container /dev/fuse)", file=sys.stderr)
        return 1
    os.makedirs(arguments.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix=arguments.step + "-", dir=arguments.work)
    tools = Tools(os.path.abspath(arguments.bin))
    checks = Checks()
    steps = {"views": step_views, "threads": step_threads, "viewer": step_viewer,
             "changes": lambda *a: (step_changes(*a), step_changes_logged(*a)), "flat": step_flat,
             "pictures": step_pictures, "failures": step_failures}
    try:
        steps[arguments.step](tools, work, checks)
    except Exception as error:  # a mount that did not come up, a program that hung
        checks.expect(False, "%s: %s" % (arguments.step, error))
    print("%d passed, %d failed" % (checks.passed, len(checks.failures)))
    if checks.failures:
        print("work kept in " + work, file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
