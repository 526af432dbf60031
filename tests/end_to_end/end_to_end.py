#!/usr/bin/python3
"""The sample, the packer and the host end to end, through the module as built.

    end_to_end.py pipeline --bin DIR [--runner WINE_RUN] --work DIR
        sample -> pack -> list (table, JSON) -> extract, checked against the
        sample's own files; every extracted bitmap compared with its source
        picture through Pillow.
    end_to_end.py failures --bin DIR [--runner WINE_RUN] --work DIR
        failure messages and exit statuses of the host and the packer;
        every failure says so, also one to write the report (a closed pipe,
        a full disk).
    end_to_end.py cross --native-bin DIR --windows-bin DIR [--windows-bin DIR ...]
                        --runner WINE_RUN --work DIR
        the same steps with the native programs and with those of each
        Windows build under Wine; every output compared byte for byte.
    end_to_end.py wide --bin DIR [--runner WINE_RUN] --ansi-only MODULE --work DIR
        zelpine-host --wide against the ANSI form on the sample, the sample
        in folders with Japanese names, names beyond ASCII; and a module
        without the wide form.
    end_to_end.py cross-wide --native-bin DIR --windows-bin DIR [...] --runner WINE_RUN --work DIR
        the wide steps with the native programs and with those of each
        Windows build; every output compared byte for byte.

With --runner, the programs are NAME.exe and run through that script. Each
run works in a new folder of its own inside the --work folder, so that runs
at the same time never share one; it is removed when every check passes.
"""

import argparse
import json
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

from PIL import Image

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


# The locale under which Wine 8.0's ANSI code page is each of the two.
WINE_LOCALES = {932: "ja_JP.UTF-8", 1252: "C.UTF-8"}


class Tools:
    """The three programs of one build, run in a working folder. With a code
    page, the host takes the archive's names in it: natively by --codepage,
    under Wine by the locale that makes it the ANSI code page."""

    def __init__(self, bin_dir, runner=None, codepage=None):
        self.bin_dir = bin_dir
        self.runner = runner
        self.codepage = codepage

    def command(self, program, args):
        """The command line and the environment (None: this one's) that run
        the program."""
        name = program + (".exe" if self.runner else "")
        command = [os.path.join(self.bin_dir, name)] + list(args)
        env = None
        if self.codepage and self.runner:
            env = dict(os.environ, LC_ALL=WINE_LOCALES[self.codepage])
        elif self.codepage and program == "zelpine-host":
            command[1:1] = ["--codepage", str(self.codepage)]
        if self.runner:
            command = [self.runner] + command
        return command, env

    def run(self, program, args, cwd, limit_file_size=None, limit_address_space=None, stdout=subprocess.PIPE):
        """limit_file_size: the most bytes a file of the program's may grow
        to, as on a disk that is full; limit_address_space: the most bytes
        of memory it may map, so that a large allocation fails. stdout:
        where the standard output goes (a file descriptor); with one,
        SIGPIPE is ignored, as Wine ignores it, so that a closed pipe is a
        failed write."""
        command, env = self.command(program, args)

        def prepare():
            if limit_file_size is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
            if limit_address_space is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit_address_space, limit_address_space))
            if stdout != subprocess.PIPE:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        # Run once: a program that Wine fails to start is a failure to see.
        prepared = limit_file_size is not None or limit_address_space is not None or stdout != subprocess.PIPE
        result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, env=env, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=300, preexec_fn=prepare if prepared else None)
        if result.stdout is None:
            result.stdout = b""
        return result


def described(result):
    """A run's status and both outputs, for a failure message: a program
    may say why it failed on either (Wine's start.exe says it on the
    standard output)."""
    return "exit status %d; stdout %r; stderr %r" % (result.returncode, result.stdout[:600],
                                                      result.stderr.decode(errors="replace")[:600])


class Checks:
    def __init__(self, title=""):
        self.title = title
        self.passed = 0
        self.failures = []

    def expect(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failures.append(message)
            print("FAILED: " + message, file=sys.stderr)
        return condition

    def finish(self):
        print("%s: %d passed, %d failed" % (self.title, self.passed, len(self.failures)))
        return 0 if not self.failures else 1


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def build_archive(entries, data_offsets=None):
    """A .dat archive of (stored name, bytes) pairs; data_offsets may place
    an entry's data elsewhere (past the end, say)."""
    directory_length = sum(12 + len(name) + 1 for name, _ in entries)
    offset = 4 + directory_length
    directory = b""
    data = b""
    for index, (name, payload) in enumerate(entries):
        position = offset + len(data)
        if data_offsets and index in data_offsets:
            position = data_offsets[index]
        directory += struct.pack("<III", 12 + len(name) + 1, position, len(payload)) + name + b"\0"
        data += payload
    return struct.pack("<I", directory_length) + directory + data


# The code page of the archives' names: the game's for the main steps, 1252
# for the wide form's names beyond ASCII (WIDE_HOSTILE_ENTRIES).
PIPELINE_CODE_PAGE = 932
WIDE_CODE_PAGE = 1252

# Stored names a careless host would write outside its folder, onto a device,
# or over each other.
HOSTILE_ENTRIES = [
    (b"..", b"dot dot"),
    (b"sub/.", b"dot"),
    (b"dir/", b"an empty name"),
    (b"../../escape.txt", b"climbs up"),
    (b"C:\\windows\\drive.txt", b"a drive"),
    (b"CON", b"a device"),
    (b"aux.txt", b"another device"),
    (b'q"uote<>|*?.txt', b"reserved characters"),
    (b"trail. ", b"trailing dot and space"),
    (b"tab\there.txt", b"a control byte"),
    (b"one/x.txt", b"first x"),
    (b"two/x.txt", b"second x"),
    (b"X.TXT", b"third x, other case"),
    (b"\x83\x65\x83\x58\x83\x67.txt", b"bytes above 0x7F"),
    (b"100%.txt", b"a percent sign"),
]


def decode_ansi(data, codepage):
    """Text in a Windows ANSI code page. The five bytes that Python's cp1252
    leaves out are the C1 controls of the same value to Windows."""
    if codepage == 932:
        return data.decode("cp932")
    return "".join(bytes([byte]).decode("cp1252", errors="ignore") or chr(byte) for byte in data)


def files_of(root):
    """Every file under root (no folders): its relative path to its full path."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = path
    return found


def all_files(root):
    """Relative path -> bytes of every file under root."""
    return {relative: read(path) for relative, path in files_of(root).items()}


def is_indexed_bmp(data):
    if len(data) < 34 or data[:2] != b"BM":
        return False
    bit_count, compression = struct.unpack_from("<HI", data, 28)
    return bit_count == 8 and compression == 0


def listed_name(relative_path, data):
    base = os.path.basename(relative_path)
    if is_indexed_bmp(data):
        return os.path.splitext(base)[0] + ".BMP"
    return base


def bitmap_file_size(width, height):
    return ((width + 3) & ~3) * height + 1078


def palette_of(image):
    if image.mode == "L":  # Pillow's reading of a BMP whose palette is a grey ramp
        return [value for level in range(256) for value in (level, level, level)]
    palette = image.getpalette() or []
    return palette + [0] * (768 - len(palette))


def compare_pictures(checks, source_path, extracted_path):
    source = Image.open(source_path)
    extracted = Image.open(extracted_path)
    label = os.path.basename(extracted_path)
    if not checks.expect(source.size == extracted.size,
                         "%s: %s pixels, source %s" % (label, extracted.size, source.size)):
        return
    checks.expect(extracted.mode == "P", "%s opens as mode %s, not an 8-bit palette picture"
                  % (label, extracted.mode))
    checks.expect(source.tobytes() == extracted.tobytes(),
                  "%s: palette indices differ from the source picture" % label)
    source_palette = palette_of(source)
    extracted_palette = palette_of(extracted)
    wrong = []
    for index in range(256):
        want = source_palette[3 * index:3 * index + 3] if 16 <= index <= 239 else [0, 0, 0]
        if extracted_palette[3 * index:3 * index + 3] != want:
            wrong.append(index)
    checks.expect(not wrong, "%s: palette entries %s differ" % (label, wrong[:8]))


def parse_table(text):
    """Rows of the host's table as (position, stored, size, kind, name), read
    by the columns the header sets: numbers end where their heading ends,
    kind and name begin where theirs begin. A row out of line reads wrong."""
    lines = text.decode("ascii").splitlines()
    header, rows, footer = lines[0], lines[1:-1], lines[-1]
    ends = [header.index(title) + len(title) for title in ("position", "stored", "size")]
    kind_at, name_at = header.index("kind"), header.index("name")
    parsed = []
    for line in rows:
        numbers = [line[start:end] for start, end in zip([0] + ends[:2], ends)]
        if any(not field.strip().isdigit() or field[-1] == " " for field in numbers):
            return None, footer
        parsed.append(tuple(int(field) for field in numbers)
                      + (line[kind_at:name_at].rstrip(), line[name_at:]))
    return parsed, footer


def run_pipeline(tools, work):
    """Every step of the main job and of the hostile-name case in a fresh
    folder; returns the programs' results by step."""
    os.makedirs(work, exist_ok=True)
    results = {}
    steps = [
        ("sample", "zelpine-sample", ["sample"]),
        ("pack", "zelpine-pack", ["sample", "sample.dat"]),
        ("list", "zelpine-host", ["list", "sample.dat"]),
        ("json", "zelpine-host", ["list", "sample.dat", "--json"]),
        ("extract", "zelpine-host", ["extract", "sample.dat", "-o", "extracted"]),
        ("extract again", "zelpine-host", ["extract", "sample.dat", "-o", "extracted"]),
        ("extract named", "zelpine-host",
         ["extract", "sample.dat", "-o", "named", "circles.BMP", "readme.txt"]),
        ("hostile list", "zelpine-host", ["list", "hostile.dat"]),
        ("hostile json", "zelpine-host", ["list", "hostile.dat", "--json"]),
        ("hostile extract", "zelpine-host", ["extract", "hostile.dat", "-o", "hostile/out"]),
        ("info", "zelpine-host", ["info", "sample.dat"]),
        ("unpack", "zelpine-pack", ["unpack", "sample.dat", "unpacked"]),
        ("repack", "zelpine-pack", ["repack", "unpacked", "repacked.dat"]),
        ("hostile unpack", "zelpine-pack", ["unpack", "hostile.dat", "hostile-unpacked"]),
    ]
    write(os.path.join(work, "hostile.dat"), build_archive(HOSTILE_ENTRIES))
    for step, program, args in steps:
        results[step] = tools.run(program, args, work)
    return results


def check_pipeline(checks, work, results, tools):
    for step, result in results.items():
        checks.expect(result.returncode == 0, "%s: %s" % (step, described(result)))
    if checks.failures:
        return

    checks.expect(read(os.path.join(work, "repacked.dat")) == read(os.path.join(work, "sample.dat")),
                  "the unpacked sample repacks into another archive")
    sources = all_files(os.path.join(work, "sample"))
    expected = {}  # listed name -> (source path, source bytes)
    for relative, data in sources.items():
        expected[listed_name(relative, data)] = (relative, data)
    checks.expect(len(expected) == len(sources), "sample names collide once split")
    checks.expect(any(is_indexed_bmp(data) for data in sources.values()), "no 8-bit picture")

    entries = json.loads(results["json"].stdout.decode("ascii"))["entries"]
    names = sorted(entry["name"] for entry in entries)
    checks.expect(names == sorted(expected), "listed %s, sample holds %s" % (names, sorted(expected)))
    for entry in entries:
        relative, data = expected.get(entry["name"], (None, b""))
        if relative is None:
            continue
        if is_indexed_bmp(data):
            width, height = struct.unpack_from("<ii", data, 18)
            checks.expect(entry["bitmap"] and entry["size"] == bitmap_file_size(width, abs(height))
                          and entry["stored"] != entry["size"],
                          "%s: listed as %s" % (relative, entry))
        else:
            checks.expect(not entry["bitmap"] and entry["size"] == entry["stored"] == len(data),
                          "%s (%d bytes): listed as %s" % (relative, len(data), entry))
    positions = [entry["position"] for entry in entries if entry["size"] > 0]
    checks.expect(len(set(positions)) == len(positions), "entries share a position: %s" % positions)

    rows, footer = parse_table(results["list"].stdout)
    json_rows = [(e["position"], e["stored"], e["size"], "bitmap" if e["bitmap"] else "file", e["name"])
                 for e in entries]
    checks.expect(rows == json_rows, "table (aligned columns) and JSON disagree:\n%s\n%s"
                  % (results["list"].stdout.decode(), json_rows))
    checks.expect(footer.startswith("%d entries," % len(entries)), "table footer %r" % footer)

    extracted = all_files(os.path.join(work, "extracted"))
    checks.expect(sorted(extracted) == sorted(expected),
                  "extracted %s, expected %s" % (sorted(extracted), sorted(expected)))
    for name, data in extracted.items():
        relative, source = expected.get(name, (None, b""))
        if relative is None:
            continue
        if is_indexed_bmp(source):
            compare_pictures(checks, os.path.join(work, "sample", relative),
                             os.path.join(work, "extracted", name))
        else:
            checks.expect(data == source, "%s: extracted bytes differ from %s" % (name, relative))

    named = all_files(os.path.join(work, "named"))
    checks.expect(sorted(named) == ["circles.BMP", "readme.txt"], "named extraction gave %s" % sorted(named))
    for name, data in named.items():
        checks.expect(data == extracted.get(name), "%s: named extraction differs from the full one" % name)

    check_hostile(checks, work, results, tools)


def check_hostile(checks, work, results, tools):
    out = os.path.join(work, "hostile", "out")
    written = all_files(os.path.join(work, "hostile"))
    checks.expect(all(os.path.dirname(path) == "out" for path in written),
                  "files outside the output folder: %s" % sorted(written))
    top = sorted(os.listdir(work))
    checks.expect(top == ["extracted", "hostile", "hostile-unpacked", "hostile.dat", "named", "repacked.dat",
                          "sample", "sample.dat", "unpacked"],
                  "stray files in the working folder: %s" % top)
    # The unpack keeps the folders: every entry, and the manifest and kept bytes, inside its folder.
    unpacked = all_files(os.path.join(work, "hostile-unpacked"))
    checks.expect(len(unpacked) == len(HOSTILE_ENTRIES) + 2, "the hostile unpack wrote %s" % sorted(unpacked))
    contents = sorted(data for data in all_files(out).values())
    checks.expect(contents == sorted(payload for _, payload in HOSTILE_ENTRIES),
                  "extracted contents are not one file per entry: %s" % contents)

    entries = json.loads(results["hostile json"].stdout.decode("ascii"))["entries"]
    listed = [bytes.fromhex(entry["nameHex"]) for entry in entries]  # the exact bytes
    for wanted in (b'q"uote<>|*?.txt', b"tab\there.txt", b"\x83\x65\x83\x58\x83\x67.txt"):
        checks.expect(wanted in listed, "JSON does not give back the name %r: %s" % (wanted, listed))
    texts = [entry["name"] for entry in entries]  # decoded in code page 932
    for wanted in ('q"uote<>|*?.txt', "tab\there.txt", "\u30c6\u30b9\u30c8.txt"):
        checks.expect(wanted in texts, "JSON does not name %r: %s" % (wanted, texts))
    by_content = {payload: name for name, payload in
                  ((name, read(os.path.join(out, name))) for name in os.listdir(out))}
    position_of_dots = entries[0]["position"]
    for payload, want in ((b"dot dot", "entry-%d" % position_of_dots),
                          (b"a device", "_CON"), (b"another device", "_aux.txt"),
                          (b"reserved characters", "q_uote_____.txt"),
                          (b"trailing dot and space", "trail__"),
                          (b"a control byte", "tab_here.txt"),
                          (b"first x", "x.txt"), (b"second x", "x~2.txt"),
                          (b"third x, other case", "X~3.TXT"),
                          (b"bytes above 0x7F", "\u30c6\u30b9\u30c8.txt"),  # テスト in code page 932
                          (b"a percent sign", "100%25.txt")):
        checks.expect(by_content.get(payload) == want,
                      "entry holding %r written as %r, not %r" % (payload, by_content.get(payload), want))
    table = results["hostile list"].stdout
    # The ANSI form on Windows prints names in the ANSI code page, natively in UTF-8.
    table = decode_ansi(table, PIPELINE_CODE_PAGE) if tools.runner else table.decode("utf-8")
    checks.expect("\u30c6\u30b9\u30c8.txt" in table and "tab\\x09here.txt" in table,
                  "the table does not show names decoded in code page 932, control bytes escaped:\n" + table)


def failure_cases(work):
    """(what, program, arguments, exit status, text the output must hold)."""
    write(os.path.join(work, "notes.txt"), b"just some text, not an archive\n")
    write(os.path.join(work, "good.dat"), build_archive([(b"readme.txt", b"hello\n")]))
    # The second entry's data would start 1000 bytes past the end of the file.
    short = [(b"ok.txt", b"whole"), (b"cut.txt", b"never there")]
    write(os.path.join(work, "short.dat"), build_archive(short, {1: 1000 + len(build_archive(short))}))
    os.makedirs(os.path.join(work, "empty"))
    write(os.path.join(work, "deep", "d" * 150, "f" * 110), b"x")
    huge = struct.pack("<2sIII", b"BM", 0, 0, 1078) + struct.pack("<IiiHHIIiiII", 40, 70000, 1, 1, 8, 0, 0, 0, 0, 0, 0)
    write(os.path.join(work, "huge", "wide.bmp"), huge + bytes(1024))
    host, pack = "zelpine-host", "zelpine-pack"
    return [
        ("missing archive", host, ["list", "missing.dat"], 1, b'cannot open the archive file "missing.dat"'),
        ("not an archive", host, ["list", "notes.txt"], 1,
         b"SPI_UNKNOWN_FORMAT (2): not an archive of this kind"),
        ("extracting a non-archive", host, ["extract", "notes.txt", "-o", "never"], 1,
         b"SPI_UNKNOWN_FORMAT (2): not an archive of this kind"),
        ("data past the end of the file, listed", host, ["list", "short.dat"], 0, b"cut.txt"),
        ("data past the end of the file, extracted", host, ["extract", "short.dat", "-o", "short"], 1,
         b'entry "cut.txt" at '),
        ("data past the end of the file, the code", host, ["extract", "short.dat", "-o", "short"], 1,
         b"SPI_FILE_READ_ERROR (6): cannot read the archive file"),
        ("no such entry", host, ["extract", "good.dat", "-o", "named", "nope.txt"], 1,
         b'no entry named "nope.txt"'),
        ("output folder is a file", host, ["extract", "good.dat", "-o", "notes.txt"], 4,
         b'cannot create the folder "notes.txt"'),
        ("module missing", host, ["--module", "no-such-module", "info"], 3, b"cannot load the plug-in"),
        ("no command", host, [], 2, b"no command given"),
        ("unknown command", host, ["frobnicate"], 2, b"unknown command frobnicate"),
        ("list without archive", host, ["list"], 2, b"list takes one archive"),
        ("help names the exit statuses", host, ["--help"], 0, b"SPI_NO_FUNCTION (-1) not supported by the plug-in"),
        ("packing an empty folder", pack, ["empty", "out.dat"], 1, b"holds no files"),
        ("packing a missing folder", pack, ["nowhere", "out.dat"], 1, b'"nowhere" is not a folder'),
        ("stored name over 259 bytes", pack, ["deep", "out.dat"], 1, b"bytes long, the archive holds at most 259"),
        ("picture over 65535 pixels", pack, ["huge", "out.dat"], 1, b"at most 65535 x 65535"),
    ]


# Programs whose report cannot reach the standard output, and the status
# they must then end with: (what, program, arguments, exit status).
OUTPUT_FAILURE_CASES = [
    ("list", "zelpine-host", ["list", "good.dat"], 4),
    ("list --json", "zelpine-host", ["list", "good.dat", "--json"], 4),
    ("info", "zelpine-host", ["info", "good.dat"], 4),
    ("extract", "zelpine-host", ["extract", "good.dat", "-o", "extracted-anyway"], 4),
    ("--help", "zelpine-host", ["--help"], 4),
    ("--version", "zelpine-host", ["--version"], 4),
    ("the sample", "zelpine-sample", ["sample-anyway"], 1),
]


def closed_pipe():
    """The writing end of a pipe whose reading end is closed."""
    reading, writing = os.pipe()
    os.close(reading)
    return writing


def check_output_failures(checks, tools, work):
    """A report that cannot be written (a closed pipe, a full disk) is a
    failure with the system's reason, said once."""
    # Under Wine 8.0 the C runtime gives EINVAL for a write to a closed pipe.
    pipe_reason = b"Invalid argument" if tools.runner else b"Broken pipe"
    sinks = [("a closed pipe", closed_pipe, pipe_reason),
             ("a full disk", lambda: os.open("/dev/full", os.O_WRONLY), b"No space left on device")]
    for sink, open_sink, reason in sinks:
        for what, program, args, status in OUTPUT_FAILURE_CASES:
            descriptor = open_sink()
            try:
                result = tools.run(program, args, work, stdout=descriptor)
            finally:
                os.close(descriptor)
            message = (program + ": cannot write to the standard output: ").encode() + reason
            checks.expect(result.returncode == status and result.stderr.count(message) == 1,
                          "%s onto %s: not status %d with %r once: %s" % (what, sink, status, message,
                                                                         described(result)))


def run_failures(tools, work):
    checks = Checks("host and packer failures")
    for what, program, args, status, text in failure_cases(work):
        result = tools.run(program, args, work)
        output = result.stdout + result.stderr
        checks.expect(result.returncode == status,
                      "%s: exit status %d, expected %d (%r)" % (what, result.returncode, status, output))
        checks.expect(text in output, "%s: %r not in %r" % (what, text, output))
        # Every failure says so, on the standard error.
        checks.expect(result.returncode == 0 or (program + ": ").encode() in result.stderr,
                      "%s: status %d without a message: %s" % (what, result.returncode, described(result)))
    check_output_failures(checks, tools, work)
    checks.expect(os.path.exists(os.path.join(work, "short", "ok.txt")),
                  "the readable entry of short.dat was not extracted beside the failing one")
    checks.expect(not os.path.exists(os.path.join(work, "never")),
                  "a folder was made for an archive that could not be read")
    checks.expect(not os.path.exists(os.path.join(work, "out.dat")), "a refused archive was written")
    return checks.finish()


def compare_trees(checks, what, first, second):
    a, b = all_files(first), all_files(second)
    checks.expect(sorted(a) == sorted(b), "%s: file names differ: %s vs %s" % (what, sorted(a), sorted(b)))
    for name in sorted(set(a) & set(b)):
        checks.expect(a[name] == b[name], "%s: %s differs" % (what, name))


def run_cross(native, windows_builds, work):
    """The native build's outputs against those of each Windows build."""
    names = ", ".join(["native"] + [name for name, _ in windows_builds])
    checks = Checks("%s builds, byte for byte" % names)
    native_work = os.path.join(work, "native")
    native_results = run_pipeline(native, native_work)
    for name, windows in windows_builds:
        windows_work = os.path.join(work, name)
        windows_results = run_pipeline(windows, windows_work)
        for step in native_results:
            n, w = native_results[step], windows_results[step]
            checks.expect(n.returncode == w.returncode == 0, "%s: native %s; %s %s"
                          % (step, described(n), name, described(w)))
            # The ANSI form on Windows prints file names in the ANSI code page,
            # the native host in UTF-8: the same text, in either encoding. The
            # packer writes UTF-8 on both.
            packer = step in ("unpack", "repack", "hostile unpack")
            w_stdout = w.stdout if packer else decode_ansi(w.stdout, PIPELINE_CODE_PAGE).encode("utf-8")
            if step == "info":  # the module's path differs; the plug-in's strings must not
                n_text, w_text = n.stdout.split(b"\n", 1)[1], w_stdout.split(b"\n", 1)[1]
            else:
                n_text, w_text = n.stdout, w_stdout
            checks.expect(n_text == w_text, "%s: output differs:\n--- native\n%s\n--- %s\n%s"
                          % (step, n_text.decode(errors="replace"), name, w_text.decode(errors="replace")))
        checks.expect(read(os.path.join(native_work, "sample.dat")) == read(os.path.join(windows_work, "sample.dat")),
                      "the native and %s packers made different archives" % name)
        checks.expect(read(os.path.join(native_work, "repacked.dat")) == read(os.path.join(windows_work, "repacked.dat")),
                      "the native and %s packers repacked different archives" % name)
        # The unpack names and writes every entry alike on every system, its manifest included.
        for folder in ("sample", "extracted", "named", "hostile", "unpacked", "hostile-unpacked"):
            compare_trees(checks, "%s, %s" % (name, folder),
                          os.path.join(native_work, folder), os.path.join(windows_work, folder))
    return checks.finish()


# ---- the wide form -------------------------------------------------------------

# Stored names in code page 1252, the code page of the wide runs (Wine 8.0's
# ANSI code page under LC_ALL=C.UTF-8, natively --codepage 1252), with the
# name the plug-in lists and the file --wide writes the entry to.
WIDE_HOSTILE_ENTRIES = [
    (b"caf\xe9.txt", b"e acute", "caf\u00e9.txt", "caf\u00e9.txt"),
    # One file to Windows: Wine 8.0 opened caf\u00e9.txt when asked for CAF\u00c9.TXT.
    (b"CAF\xc9.TXT", b"E acute, upper case", "CAF\u00c9.TXT", "CAF\u00c9~2.TXT"),
    (b"COM\xb9.txt", b"superscript one", "COM\u00b9.txt", "_COM\u00b9.txt"),
    # Wine 8.0 opened "NUL .txt" as the NUL device.
    (b"NUL .txt", b"a device and a space", "NUL .txt", "_NUL .txt"),
    (b"ctl\x81\x9d.txt", b"C1 controls", "ctl\u0081\u009d.txt", "ctl__.txt"),
    (b"\x83\x65\x83\x58\x83\x67.txt", b"Shift-JIS bytes", "\u0192e\u0192X\u0192g.txt", "\u0192e\u0192X\u0192g.txt"),
    (b"100%.txt", b"a percent sign", "100%.txt", "100%25.txt"),
    (b"\xe9" * 150, b"a long name", "\u00e9" * 150, "\u00e9" * 100),
    (b'q"uote<>|*?.txt', b"reserved characters", 'q"uote<>|*?.txt', "q_uote_____.txt"),
    (b"\x80uro \xc0\xff.txt", b"the euro sign", "\u20acuro \u00c0\u00ff.txt", "\u20acuro \u00c0\u00ff.txt"),
    (b"dir\\sub/\xe9t\xe9", b"folders", "\u00e9t\u00e9", "\u00e9t\u00e9"),
    (b"\xc9T\xc9", b"folders, upper case", "\u00c9T\u00c9", "\u00c9T\u00c9~2"),
]

ARCHIVE_FOLDER = "\u30a2\u30fc\u30ab\u30a4\u30d6"      # アーカイブ
ARCHIVE_NAME = "\u30b5\u30f3\u30d7\u30eb.dat"           # サンプル.dat
OUTPUT_FOLDER = "\u51fa\u529b/\u5c55\u958b"             # 出力/展開
NAMED_FOLDER = "\u540d\u524d"                           # 名前
MISSING_NAME = "\u306a\u3044.dat"                       # ない.dat
# The steps that must fail, and how; every other step succeeds.
WIDE_EXIT_STATUSES = {"japanese missing": 1, "ansi-only wide": 3}


def module_argument(path, runner):
    """The module's path as the host's system names it."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if runner else path


def run_wide_pipeline(tools, work, ansi_only=None):
    """The ANSI form's steps and the wide form's on the same archives."""
    os.makedirs(work, exist_ok=True)
    japanese = os.path.join(ARCHIVE_FOLDER, ARCHIVE_NAME)
    wide = ["--wide"]
    steps = [
        ("sample", "zelpine-sample", ["sample"], "."),
        ("pack", "zelpine-pack", ["sample", "sample.dat"], "."),
        ("list", "zelpine-host", ["list", "sample.dat"], "."),
        ("json", "zelpine-host", ["list", "sample.dat", "--json"], "."),
        ("extract", "zelpine-host", ["extract", "sample.dat", "-o", "extracted"], "."),
        ("info", "zelpine-host", ["info", "sample.dat"], "."),
        ("wide list", "zelpine-host", wide + ["list", "sample.dat"], "."),
        ("wide json", "zelpine-host", ["list", "--wide", "sample.dat", "--json"], "."),
        ("wide extract", "zelpine-host", wide + ["extract", "sample.dat", "-o", "wide-extracted"], "."),
        ("wide info", "zelpine-host", ["info", "sample.dat", "--wide"], "."),
        ("copy", None, None, None),
        ("japanese list", "zelpine-host", wide + ["list", japanese], "."),
        ("japanese json", "zelpine-host", wide + ["list", japanese, "--json"], "."),
        ("japanese extract", "zelpine-host", wide + ["extract", japanese, "-o", OUTPUT_FOLDER], "."),
        ("japanese default folder", "zelpine-host", wide + ["extract", ARCHIVE_NAME], ARCHIVE_FOLDER),
        ("japanese named", "zelpine-host",
         wide + ["extract", japanese, "-o", NAMED_FOLDER, "circles.BMP", "readme.txt"], "."),
        ("japanese info", "zelpine-host", wide + ["info", japanese], "."),
        ("japanese missing", "zelpine-host", wide + ["list", os.path.join(ARCHIVE_FOLDER, MISSING_NAME)], "."),
        ("hostile list", "zelpine-host", wide + ["list", "wide-hostile.dat"], "."),
        ("hostile json", "zelpine-host", wide + ["list", "wide-hostile.dat", "--json"], "."),
        ("hostile extract", "zelpine-host", wide + ["extract", "wide-hostile.dat", "-o", "wide-hostile"], "."),
    ]
    if ansi_only:
        module = ["--module", module_argument(ansi_only, tools.runner)]
        steps += [
            ("ansi-only info", "zelpine-host", module + ["info", "sample.dat"], "."),
            ("ansi-only list", "zelpine-host", module + ["list", "sample.dat"], "."),
            ("ansi-only wide", "zelpine-host", module + wide + ["list", "sample.dat"], "."),
        ]
    write(os.path.join(work, "wide-hostile.dat"),
          build_archive([(stored, content) for stored, content, _, _ in WIDE_HOSTILE_ENTRIES]))
    results = {}
    for step, program, args, cwd in steps:
        if program is None:
            os.makedirs(os.path.join(work, ARCHIVE_FOLDER), exist_ok=True)
            shutil.copyfile(os.path.join(work, "sample.dat"), os.path.join(work, japanese))
            continue
        results[step] = tools.run(program, args, os.path.join(work, cwd))
    return results


def check_wide(checks, work, results):
    for step, result in results.items():
        want = WIDE_EXIT_STATUSES.get(step, 0)
        checks.expect(result.returncode == want, "%s: not exit status %d: %s" % (step, want, described(result)))
    if checks.failures:
        return

    # The sample's names are ASCII: every output of the wide form is the
    # ANSI form's, byte for byte.
    for narrow, wide in (("list", "wide list"), ("list", "japanese list")):
        checks.expect(results[wide].stdout == results[narrow].stdout, "%s differs from %s:\n%s\n%s"
                      % (wide, narrow, results[wide].stdout.decode(errors="replace"),
                         results[narrow].stdout.decode(errors="replace")))
    # JSON of the ANSI form adds each name's exact bytes; the rest is the same.
    narrow_entries = json.loads(results["json"].stdout.decode("ascii"))["entries"]
    checks.expect(all(bytes.fromhex(entry.pop("nameHex")) == entry["name"].encode("ascii")
                      for entry in narrow_entries), "JSON's nameHex is not the name's bytes")
    checks.expect(json.loads(results["wide json"].stdout.decode("utf-8"))["entries"] == narrow_entries,
                  "wide json differs from json:\n%s\n%s" % (results["wide json"].stdout.decode(errors="replace"),
                                                            results["json"].stdout.decode(errors="replace")))
    narrow_report = results["extract"].stdout.splitlines()
    checks.expect(narrow_report[-1].endswith(b" written to extracted"), "report %r" % narrow_report[-1])
    checks.expect(results["wide extract"].stdout.splitlines() ==
                  narrow_report[:-1] + [narrow_report[-1].replace(b"extracted", b"wide-extracted")],
                  "wide extraction report:\n%s" % results["wide extract"].stdout.decode(errors="replace"))
    extracted = all_files(os.path.join(work, "extracted"))
    checks.expect(len(extracted) > 0 and any(data[:2] == b"BM" for data in extracted.values()),
                  "the ANSI form extracted %s" % sorted(extracted))
    for folder in ("wide-extracted", OUTPUT_FOLDER, os.path.join(ARCHIVE_FOLDER, "\u30b5\u30f3\u30d7\u30eb")):
        compare_trees(checks, "wide, " + folder, os.path.join(work, "extracted"), os.path.join(work, folder))
    japanese_report = results["japanese extract"].stdout.decode("utf-8").splitlines()
    checks.expect(japanese_report[-1] == "%d of %d entries written to %s" % (len(extracted), len(extracted),
                                                                          OUTPUT_FOLDER),
                  "report %r" % japanese_report[-1])
    named = all_files(os.path.join(work, NAMED_FOLDER))
    checks.expect(sorted(named) == ["circles.BMP", "readme.txt"], "named extraction gave %s" % sorted(named))
    for name, data in named.items():
        checks.expect(data == extracted.get(name), "%s: named extraction differs" % name)
    listing = json.loads(results["japanese json"].stdout.decode("utf-8"))
    checks.expect(listing["archive"] == os.path.join(ARCHIVE_FOLDER, ARCHIVE_NAME),
                  "JSON names the archive %r" % listing["archive"])
    checks.expect(listing["entries"] == narrow_entries, "JSON entries of the archive in the Japanese folder differ")

    narrow_info = results["info"].stdout.decode("ascii").splitlines()
    checks.expect(narrow_info[-1] == "forms: ANSI, wide", "info ends %r" % narrow_info[-1])
    checks.expect(results["wide info"].stdout.decode("utf-8").splitlines() ==
                  [line.replace("(IsSupported ", "(IsSupportedW ") for line in narrow_info],
                  "wide info:\n%s" % results["wide info"].stdout.decode(errors="replace"))
    checks.expect(b"supported: yes (IsSupportedW 1)" in results["japanese info"].stdout,
                  "japanese info: %r" % results["japanese info"].stdout)
    missing = ('cannot open the archive file "%s"' % os.path.join(ARCHIVE_FOLDER, MISSING_NAME)).encode("utf-8")
    checks.expect(missing in results["japanese missing"].stderr,
                  "a missing archive: %r" % results["japanese missing"].stderr)

    check_wide_hostile(checks, work, results)
    if "ansi-only info" in results:
        checks.expect(b"forms: ANSI (no wide form: GetArchiveInfoW, GetFileInfoW, GetFileW, GetPluginInfoW, "
                      b"IsSupportedW not exported)" in results["ansi-only info"].stdout,
                      "ansi-only info: %r" % results["ansi-only info"].stdout)
        checks.expect(results["ansi-only list"].stdout == results["list"].stdout,
                      "the module without the wide form lists otherwise")
        checks.expect(b"the plug-in has no wide form" in results["ansi-only wide"].stderr,
                      "ansi-only --wide: %r" % results["ansi-only wide"].stderr)


def check_wide_hostile(checks, work, results):
    out = os.path.join(work, "wide-hostile")
    written = {name: read(os.path.join(out, name)) for name in os.listdir(out)}
    checks.expect(len(written) == len(WIDE_HOSTILE_ENTRIES),
                  "%d files for %d entries: %s" % (len(written), len(WIDE_HOSTILE_ENTRIES), sorted(written)))
    by_content = {data: name for name, data in written.items()}
    for _, content, _, file_name in WIDE_HOSTILE_ENTRIES:
        checks.expect(by_content.get(content) == file_name, "entry holding %r written as %r, not %r"
                      % (content, by_content.get(content), file_name))
    entries = json.loads(results["hostile json"].stdout.decode("utf-8"))["entries"]
    checks.expect([entry["name"] for entry in entries] == [listed for _, _, listed, _ in WIDE_HOSTILE_ENTRIES],
                  "JSON names %s" % [entry["name"] for entry in entries])
    table = results["hostile list"].stdout.decode("utf-8")
    for shown in ("ctl\\u0081\\u009D.txt", "caf\u00e9.txt", "\u20acuro \u00c0\u00ff.txt", 'q"uote<>|*?.txt'):
        checks.expect(shown in table, "the table does not show %r:\n%s" % (shown, table))
    report = results["hostile extract"].stdout.decode("utf-8")
    checks.expect('CAF\u00c9~2.TXT  (entry "CAF\u00c9.TXT")' in report and
                  'ctl__.txt  (entry "ctl\\u0081\\u009D.txt")' in report,
                  "the report does not name renamed entries:\n" + report)


def run_wide(tools, work, ansi_only):
    checks = Checks("the wide form against the ANSI form")
    check_wide(checks, work, run_wide_pipeline(tools, work, ansi_only))
    return checks.finish()


def run_cross_wide(native, windows_builds, work):
    names = ", ".join(["native"] + [name for name, _ in windows_builds])
    checks = Checks("%s builds through the wide form, byte for byte" % names)
    native_work = os.path.join(work, "native")
    native_results = run_wide_pipeline(native, native_work)
    folders = ("wide-extracted", OUTPUT_FOLDER, ARCHIVE_FOLDER, NAMED_FOLDER, "wide-hostile")
    for name, windows in windows_builds:
        windows_work = os.path.join(work, name)
        windows_results = run_wide_pipeline(windows, windows_work)
        for step in native_results:
            n, w = native_results[step], windows_results[step]
            want = WIDE_EXIT_STATUSES.get(step, 0)
            checks.expect(n.returncode == w.returncode == want, "%s: not exit status %d: native %s; %s %s"
                          % (step, want, described(n), name, described(w)))
            if step.endswith("info"):  # the module's path differs; the plug-in's strings must not
                n_text, w_text = n.stdout.split(b"\n", 1)[1], w.stdout.split(b"\n", 1)[1]
            else:
                n_text, w_text = n.stdout, w.stdout
            checks.expect(n_text == w_text, "%s: output differs:\n--- native\n%s\n--- %s\n%s"
                          % (step, n_text.decode(errors="replace"), name, w_text.decode(errors="replace")))
        for folder in folders:
            compare_trees(checks, "%s, %s" % (name, folder),
                          os.path.join(native_work, folder), os.path.join(windows_work, folder))
    return checks.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["pipeline", "failures", "cross", "wide", "cross-wide"])
    parser.add_argument("--bin")
    parser.add_argument("--native-bin")
    parser.add_argument("--windows-bin", action="append", default=[])
    parser.add_argument("--runner")
    parser.add_argument("--ansi-only")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()

    if options.mode in ("cross", "cross-wide"):
        native_host = os.path.join(options.native_bin, "zelpine-host")
        if not os.path.exists(native_host):
            print("no native build at %s: build it first (scripts/build.sh native)" % options.native_bin)
            return SKIPPED
        for windows_bin in options.windows_bin:
            # Named after the build's folder: build/win32/bin is "win32".
            name = os.path.basename(os.path.dirname(os.path.abspath(windows_bin)))
            if not os.path.exists(os.path.join(windows_bin, "zelpine-host.exe")):
                print("no %s build at %s: build it first (scripts/build.sh %s)" % (name, windows_bin, name))
                return SKIPPED
    os.makedirs(options.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix=options.mode + "-", dir=options.work)
    status = run(options, work)
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("the working folder is kept: %s" % work, file=sys.stderr)
    return status


def run(options, work):
    codepage = WIDE_CODE_PAGE if options.mode in ("wide", "cross-wide") else PIPELINE_CODE_PAGE
    if options.mode in ("cross", "cross-wide"):
        windows_builds = []
        for windows_bin in options.windows_bin:
            name = os.path.basename(os.path.dirname(os.path.abspath(windows_bin)))
            windows_builds.append((name, Tools(windows_bin, options.runner, codepage)))
        compare = run_cross if options.mode == "cross" else run_cross_wide
        return compare(Tools(options.native_bin, None, codepage), windows_builds, work)
    tools = Tools(options.bin, options.runner, codepage)
    if options.mode == "wide":
        return run_wide(tools, work, options.ansi_only)
    if options.mode == "failures":
        return run_failures(tools, work)
    checks = Checks("sample, pack, list and extract")
    results = run_pipeline(tools, work)
    check_pipeline(checks, work, results, tools)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
