#!/usr/bin/python3
"""The release packages as users get them.

    check_package.py ZIP DEB --native-bin DIR --symbols DIR --runner WINE_RUN --work DIR

The zip: its listing and readme; its modules and programs stripped, with
their symbols in the build tree (--symbols) under the names their
.gnu_debuglink gives; unpacked into an empty folder, each packaged host run
there under Wine without --module, from another folder, so that it finds the
plug-in beside itself (zelpine-host.exe ZELPINE.SPI, zelpine-host64.exe
ZELPINE.SPH), listing and extracting the sample as the native build does;
zelpine-pack.exe packing it into the same archive.

The .deb: unpacked into a scratch root with dpkg -x, the tools (the mount
among them), the module and the man pages where they belong, stripped, the
man pages without roff warnings, each tool's --version, and the installed
host finding the installed module from the scratch root.
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))
from end_to_end import Checks, all_files, read  # noqa: E402

I386, AMD64 = 0x014C, 0x8664
MEMBERS = [("ZELPINE.SPI", I386), ("ZELPINE.SPH", AMD64), ("zelpine-host.exe", I386),
           ("zelpine-host64.exe", AMD64), ("zelpine-pack.exe", I386), ("readme.txt", None)]
HOSTS = [("zelpine-host.exe", "ZELPINE.SPI"), ("zelpine-host64.exe", "ZELPINE.SPH")]


def pe_sections(data):
    """The COFF machine of a PE image and its sections as {name: bytes},
    or (None, {})."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None, {}
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None, {}
    machine, count, _, symbols, symbol_count, optional_size = struct.unpack_from("<HHIIIH", data, offset + 4)
    table = offset + 24 + optional_size
    strings = symbols + 18 * symbol_count
    sections = {}
    for index in range(count):
        entry = table + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0")
        if name.startswith(b"/"):  # a long name, in the COFF string table
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)]
        size, start = struct.unpack_from("<II", data, entry + 16)
        sections[name.decode("ascii", errors="replace")] = data[start:start + size]
    return machine, sections


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def check_readme(checks, data, version):
    checks.expect(data.startswith(b"\xef\xbb\xbf"), "readme.txt has no UTF-8 byte-order mark")
    checks.expect(b"\n" in data and re.search(b"(?<!\r)\n", data) is None, "readme.txt has line ends other than CRLF")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as error:
        checks.expect(False, "readme.txt is not UTF-8: %s" % error)
        return
    for wanted in ["ZelPine " + version, ".spi", ".sph", "8-bit BMP", "Uninstalling", "--wide",
                   "インストール", "アンインストール", "8 ビット BMP"] + [name for name, _ in MEMBERS]:
        checks.expect(wanted in text, "readme.txt does not mention %r" % wanted)
    checks.expect("@VERSION@" not in text, "readme.txt keeps the version placeholder")


def check_stripped(checks, name, data, symbols):
    _, sections = pe_sections(data)
    checks.expect(not [s for s in sections if s.startswith(".debug")], "%s carries %s" % (name, sorted(sections)))
    link = sections.get(".gnu_debuglink", b"")
    checks.expect(link.split(b"\0", 1)[0] == (name + ".debug").encode(), "%s links to %r" % (name, link[:40]))
    kept = os.path.join(symbols, name + ".debug")
    if checks.expect(os.path.exists(kept), "no symbols for %s in %s" % (name, symbols)):
        _, kept_sections = pe_sections(read(kept))
        checks.expect(".debug_info" in kept_sections, "%s holds no debug information: %s" % (kept, sorted(kept_sections)))


def check_zip(checks, options, version):
    unpacked = os.path.join(options.work, "unpacked")
    os.makedirs(unpacked)
    with zipfile.ZipFile(options.zip) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        checks.expect(names == [name for name, _ in MEMBERS], "the zip holds %s" % names)
        checks.expect(len({info.date_time for info in infos}) == 1, "entries carry different times")
        checks.expect(archive.testzip() is None, "an entry's CRC does not match its bytes")
        archive.extractall(unpacked)
    files = all_files(unpacked)
    for name, machine in MEMBERS:
        if machine is not None:
            checks.expect(pe_sections(files.get(name, b""))[0] == machine, "%s is not a PE image for %#x"
                          % (name, machine))
            check_stripped(checks, name, files.get(name, b""), options.symbols)
    check_readme(checks, files.get("readme.txt", b""), version)

    work = options.work
    native = lambda program: os.path.join(options.native_bin, program)
    for command in ([native("zelpine-sample"), "sample"], [native("zelpine-pack"), "sample", "sample.dat"],
                    [options.runner, os.path.join(unpacked, "zelpine-pack.exe"), "sample", "sample-windows.dat"]):
        result = run(command, work)
        if not checks.expect(result.returncode == 0, "%s: %r" % (command, result.stderr)):
            return
    checks.expect(read(os.path.join(work, "sample.dat")) == read(os.path.join(work, "sample-windows.dat")),
                  "zelpine-pack.exe packs the sample otherwise than the native build")

    # The hosts run from the working folder, not the one they are in: they
    # find the plug-in by where they are, not by where they are run.
    hosts = [("native", [native("zelpine-host")])]
    hosts += [(program, [options.runner, windows_path(os.path.join(unpacked, program))]) for program, _ in HOSTS]
    seen = {}
    for label, host in hosts:
        out = "extracted-" + label
        info = run(host + ["info", "sample.dat"], work)
        listing = run(host + ["list", "sample.dat", "--json"], work)
        extraction = run(host + ["extract", "sample.dat", "-o", out], work)
        for step, result in (("info", info), ("list", listing), ("extract", extraction)):
            checks.expect(result.returncode == 0, "%s %s: exit status %d, %r"
                          % (label, step, result.returncode, result.stderr.decode(errors="replace")))
        checks.expect(b"00AM" in info.stdout and b"supported: yes" in info.stdout, "%s info: %r" % (label, info.stdout))
        seen[label] = (info.stdout, listing.stdout, all_files(os.path.join(work, out)))
    for program, module in HOSTS:
        first = seen[program][0].split(b"\n", 1)[0].decode(errors="replace")
        checks.expect(first.lower() == ("module: " + windows_path(os.path.join(unpacked, module))).lower(),
                      "%s loaded %r, not the %s beside it" % (program, first, module))
    _, reference_listing, reference_files = seen["native"]
    checks.expect(any(data[:2] == b"BM" for data in reference_files.values()),
                  "the sample's extraction holds no bitmap: %s" % sorted(reference_files))
    for program, _ in HOSTS:
        _, listing, extracted = seen[program]
        checks.expect(listing == reference_listing, "%s lists the sample otherwise than the native build:\n%s"
                      % (program, listing.decode(errors="replace")))
        checks.expect(extracted == reference_files, "%s extracted otherwise: %s" % (program, sorted(extracted)))


def check_deb(checks, options, version):
    root = os.path.join(options.work, "root")
    result = subprocess.run(["dpkg", "-x", options.deb, root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not checks.expect(result.returncode == 0, "dpkg -x: %r" % result.stdout):
        return
    fields = subprocess.run(["dpkg-deb", "-f", options.deb], stdout=subprocess.PIPE).stdout.decode()
    checks.expect(re.search(r"^Package: zelpine$", fields, re.M) and
                  re.search(r"^Version: %s$" % re.escape(version), fields, re.M) and
                  re.search(r"^Depends: .*libc6", fields, re.M), "the package's fields:\n" + fields)
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], stdout=subprocess.PIPE,
                               universal_newlines=True).stdout.strip()
    installed = sorted(os.path.relpath(os.path.join(folder, name), root)
                       for folder, _, names in os.walk(root) for name in names)
    wanted = sorted(["usr/bin/zelpine-host", "usr/bin/zelpine-pack", "usr/bin/zelpine-mount",
                     "usr/lib/%s/libzelpine.so" % multiarch, "usr/share/man/man1/zelpine-host.1.gz",
                     "usr/share/man/man1/zelpine-pack.1.gz", "usr/share/man/man1/zelpine-mount.1.gz"])
    checks.expect(installed == wanted, "the package installs %s" % installed)
    for program in ("usr/bin/zelpine-host", "usr/bin/zelpine-pack", "usr/bin/zelpine-mount",
                    "usr/lib/%s/libzelpine.so" % multiarch):
        sections = subprocess.run(["readelf", "-S", "-W", os.path.join(root, program)], stdout=subprocess.PIPE,
                                  universal_newlines=True).stdout
        checks.expect(".debug_" not in sections and ".symtab" not in sections, "%s is not stripped" % program)
    for page in ("zelpine-host.1.gz", "zelpine-pack.1.gz", "zelpine-mount.1.gz"):
        path = os.path.join(root, "usr/share/man/man1", page)
        if not os.path.exists(path):
            continue
        roff = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=gzip.decompress(read(path)),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        checks.expect(roff.returncode == 0 and not roff.stderr, "%s: %r" % (page, roff.stderr))

    host = os.path.join(root, "usr/bin/zelpine-host")
    info = run([host, "info"], options.work)
    checks.expect(info.returncode == 0 and info.stdout.startswith(
        ("module: %s/usr/bin/../lib/%s/libzelpine.so\n" % (root, multiarch)).encode()),
        "the installed host: status %d, %r %r" % (info.returncode, info.stdout[:200], info.stderr))
    for tool in ("zelpine-host", "zelpine-pack", "zelpine-mount"):
        version_line = run([os.path.join(root, "usr/bin", tool), "--version"], options.work).stdout
        checks.expect(version_line == ("%s %s\n" % (tool, version)).encode(), "%s --version: %r" % (tool, version_line))
    checks.expect(re.search(r"^Recommends: fuse3$", fields, re.M), "the package does not recommend fuse3:\n" + fields)
    packed = run([os.path.join(root, "usr/bin/zelpine-pack"), "sample", "sample-deb.dat"], options.work)
    checks.expect(packed.returncode == 0 and
                  read(os.path.join(options.work, "sample-deb.dat")) == read(os.path.join(options.work, "sample.dat")),
                  "the installed packer: %r" % packed.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zip")
    parser.add_argument("deb")
    parser.add_argument("--native-bin", required=True)
    parser.add_argument("--symbols", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    for name in ("zip", "deb", "native_bin", "symbols", "runner", "work"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    checks = Checks("release packages")
    version = re.fullmatch(r"zelpine-(.+)\.zip", os.path.basename(options.zip)).group(1)
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    check_zip(checks, options, version)
    check_deb(checks, options, version)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
