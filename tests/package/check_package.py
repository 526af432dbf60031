#!/usr/bin/python3
"""The release package as a user gets it: its listing, its readme, and both
modules loaded from the unpacked folder under Wine, each giving the same
listing and the same extracted bytes as the native build.

    check_package.py ZIP --native-bin DIR --win64-bin DIR --runner WINE_RUN --work DIR

The packaged zelpine-host.exe (32-bit) loads the packaged ZELPINE.SPI; the
64-bit build's zelpine-host.exe from --win64-bin loads the packaged
ZELPINE.SPH. The native build's programs make the sample archive and the
reference listing and files.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))
from end_to_end import Checks, all_files  # noqa: E402

MEMBERS = ["ZELPINE.SPI", "ZELPINE.SPH", "zelpine-host.exe", "readme.txt"]
I386, AMD64 = 0x014C, 0x8664


def machine_of(data):
    """The COFF machine field of a PE image, or None."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, offset + 4)[0]


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def check_listing(checks, archive):
    infos = archive.infolist()
    checks.expect([info.filename for info in infos] == MEMBERS,
                  "the zip holds %s, not %s" % ([info.filename for info in infos], MEMBERS))
    checks.expect(len({info.date_time for info in infos}) == 1,
                  "entries carry different times: %s" % [info.date_time for info in infos])
    checks.expect(archive.testzip() is None, "an entry's CRC does not match its bytes")


def check_readme(checks, data, version):
    checks.expect(data.startswith(b"\xef\xbb\xbf"), "readme.txt has no UTF-8 byte-order mark")
    checks.expect(b"\n" in data and re.search(b"(?<!\r)\n", data) is None, "readme.txt has line ends other than CRLF")
    try:
        text = data[3:].decode("utf-8")
    except UnicodeDecodeError as error:
        checks.expect(False, "readme.txt is not UTF-8: %s" % error)
        return
    for wanted in ("ZelPine " + version, "ZELPINE.SPI", "ZELPINE.SPH", ".spi", ".sph", "8-bit BMP",
                   "インストール", "アンインストール", "8 ビット BMP"):
        checks.expect(wanted in text, "readme.txt does not mention %r" % wanted)
    checks.expect("@VERSION@" not in text, "readme.txt keeps the version placeholder")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zip")
    parser.add_argument("--native-bin", required=True)
    parser.add_argument("--win64-bin", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    for name in ("zip", "native_bin", "win64_bin", "runner", "work"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    checks = Checks("release package")
    version = re.fullmatch(r"zelpine-(.+)\.zip", os.path.basename(options.zip)).group(1)

    shutil.rmtree(options.work, ignore_errors=True)
    unpacked = os.path.join(options.work, "unpacked")
    os.makedirs(unpacked)
    with zipfile.ZipFile(options.zip) as archive:
        check_listing(checks, archive)
        archive.extractall(unpacked)
    files = all_files(unpacked)
    checks.expect(sorted(files) == sorted(MEMBERS), "unpacked %s" % sorted(files))
    for name, machine in (("ZELPINE.SPI", I386), ("ZELPINE.SPH", AMD64), ("zelpine-host.exe", I386)):
        checks.expect(machine_of(files.get(name, b"")) == machine, "%s is not a PE image for machine %#x" % (name, machine))
    check_readme(checks, files.get("readme.txt", b""), version)

    work = options.work
    native = lambda program: os.path.join(options.native_bin, program)
    for command in ([native("zelpine-sample"), "sample"], [native("zelpine-pack"), "sample", "sample.dat"]):
        result = run(command, work)
        if not checks.expect(result.returncode == 0, "%s: %r" % (command, result.stderr)):
            return checks.finish()

    hosts = [
        ("native", [native("zelpine-host")]),
        # As readme.txt says: the module named alone, found beside the program
        # (the program's folder comes first in the search, on Windows as under Wine).
        ("ZELPINE.SPI", [options.runner, os.path.join(unpacked, "zelpine-host.exe"), "--module", "ZELPINE.SPI"]),
        ("ZELPINE.SPH", [options.runner, os.path.join(options.win64_bin, "zelpine-host.exe"),
                         "--module", windows_path(os.path.join(unpacked, "ZELPINE.SPH"))]),
    ]
    seen = {}
    for label, host in hosts:
        out = "extracted-" + label
        info = run(host + ["info", "sample.dat"], work)
        listing = run(host + ["list", "sample.dat", "--json"], work)
        extraction = run(host + ["extract", "sample.dat", "-o", out], work)
        for step, result in (("info", info), ("list", listing), ("extract", extraction)):
            checks.expect(result.returncode == 0, "%s %s: exit status %d, %r"
                          % (label, step, result.returncode, result.stderr.decode(errors="replace")))
        checks.expect(b"00AM" in info.stdout and b"supported: yes" in info.stdout,
                      "%s info: %r" % (label, info.stdout))
        seen[label] = (listing.stdout, all_files(os.path.join(work, out)))
    reference_listing, reference_files = seen["native"]
    checks.expect(len(reference_files) > 0 and any(data[:2] == b"BM" for data in reference_files.values()),
                  "the sample's extraction holds no bitmap: %s" % sorted(reference_files))
    for label in ("ZELPINE.SPI", "ZELPINE.SPH"):
        listing, extracted = seen[label]
        checks.expect(listing == reference_listing, "%s lists the sample otherwise than the native build:\n%s"
                      % (label, listing.decode(errors="replace")))
        checks.expect(sorted(extracted) == sorted(reference_files), "%s extracted %s" % (label, sorted(extracted)))
        for name in sorted(set(extracted) & set(reference_files)):
            checks.expect(extracted[name] == reference_files[name], "%s: %s differs from the native build's" % (label, name))
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
