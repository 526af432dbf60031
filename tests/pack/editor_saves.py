#!/usr/bin/python3
"""Pictures as real editors save them, through unpack, the edit and repack.

    editor_saves.py --bin DIR [--runner WINE_RUN] --work DIR

An archive of three pictures is made with the folder mode and unpacked
(as PNG, and with --bmp as BMP); each case copies an unpacked folder, edits
or re-saves one picture with
ImageMagick (convert) or Pillow, repacks and checks the verdict: unchanged
(the original archive byte for byte), changed (the plug-in's bitmap through
zelpine-host shows the edit, every other entry as it was) or refused (exit
status 1 and the message's words). With --runner the programs are NAME.exe
run through that script; the editors always run natively.
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

from pack_testing import run_script

NEW_COLOUR = (255, 0, 255)  # in no picture's palette


def palette_of_the_pictures():
    """Entries 16-239 distinct colours, 16 black and 17 white; 0-15 and
    240-255 black, as an IPF image has them."""
    palette = [0] * 768
    for i in range(18, 240):
        palette[3 * i:3 * i + 3] = [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256]
    palette[3 * 17:3 * 18] = [255, 255, 255]
    return palette


def make_sources(folder):
    """bw: black and white only (ImageMagick saves it as 1-bit greyscale);
    art: 20 colours of 20-39; grey: four greys (ImageMagick saves it as
    8-bit greyscale)."""
    os.makedirs(folder)
    palette = palette_of_the_pictures()
    for i, grey in zip(range(50, 54), (0x10, 0x40, 0x80, 0xC0)):
        palette[3 * i:3 * i + 3] = [grey, grey, grey]
    pictures = {
        "bw": ((40, 30), lambda x, y: 16 + (x // 5 + y // 5) % 2),
        "art": ((48, 32), lambda x, y: 20 + (x * 3 + y) % 20),
        "grey": ((20, 10), lambda x, y: 50 + (x + y) % 4),
    }
    for name, ((width, height), index) in pictures.items():
        picture = Image.new("P", (width, height))
        picture.putpalette(palette)
        picture.putdata([index(x, y) for y in range(height) for x in range(width)])
        picture.save(os.path.join(folder, name + ".bmp"))


def convert(*args):
    subprocess.run(["convert"] + list(args), check=True)


def png_header(path):
    """(bit depth, colour type) of a PNG file."""
    data = open(path, "rb").read(26)
    return data[24], data[25]


def bmp_kind(path):
    """(bits a pixel, compression) of a BMP file."""
    return struct.unpack_from("<HI", open(path, "rb").read(34), 28)


def pil_edit(path, change):
    picture = Image.open(path)
    picture.load()
    change(picture).save(path)


def reversed_palette(picture):
    """Entries 16-239 in reverse order, each pixel following its colour."""
    palette = picture.getpalette()
    palette += [0] * (768 - len(palette))
    flipped = list(palette)
    for i in range(16, 240):
        flipped[3 * i:3 * i + 3] = palette[3 * (255 - i):3 * (256 - i)]
    result = picture.point(lambda i: 255 - i if 16 <= i <= 239 else i)
    result.putpalette(flipped)
    return result


def with_entries(changes):
    def change(picture):
        palette = picture.getpalette()
        for index, colour in changes.items():
            palette[3 * index:3 * index + 3] = list(colour)
        picture.putpalette(palette)
        return picture
    return change


def with_pixel(at, value):
    def change(picture):
        picture.putpixel(at, value)
        return picture
    return change


# name, picture, edit (path -> None), verdict, words in the output, and for
# a change, what the plug-in's bitmap must show: {(x, y): palette index} and
# {palette index: colour}.
def huge_png(path, width=12000, height=12000, colour_type=2):
    """A small, well-formed PNG declaring far more pixels than it holds."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    palette = chunk(b"PLTE", bytes(3)) if colour_type == 3 else b""
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + palette + chunk(b"IDAT", zlib.compress(bytes(64))) +
                  chunk(b"IEND", b""))


def cases():
    return [
        ("ImageMagick re-save, 1-bit greyscale", "bw", lambda p: convert(p, p), "unchanged", [], None,
         lambda p: png_header(p) == (1, 0)),
        ("ImageMagick re-save, palette compacted", "art", lambda p: convert(p, p), "unchanged", [], None, None),
        ("ImageMagick re-save, 8-bit greyscale", "grey", lambda p: convert(p, p), "unchanged", [], None,
         lambda p: png_header(p) == (8, 0)),
        ("ImageMagick -strip", "art", lambda p: convert(p, "-strip", p), "unchanged", [], None, None),
        ("ImageMagick PNG8", "bw", lambda p: convert(p, "PNG8:" + p), "unchanged", [], None,
         lambda p: png_header(p)[1] == 3),
        ("ImageMagick PNG24", "art", lambda p: convert(p, "PNG24:" + p), "unchanged", [], None,
         lambda p: png_header(p) == (8, 2)),
        ("ImageMagick PNG32 (opaque alpha)", "art", lambda p: convert(p, "PNG32:" + p), "unchanged", [], None,
         lambda p: png_header(p) == (8, 6)),
        ("ImageMagick PNG48 (16 bits a channel)", "art", lambda p: convert(p, "PNG48:" + p), "unchanged", [], None,
         lambda p: png_header(p) == (16, 2)),
        ("ImageMagick greyscale with alpha", "bw", lambda p: convert(p, "-alpha", "on", "-define", "png:color-type=4", p), "unchanged", [], None,
         lambda p: png_header(p)[1] == 4),
        ("Pillow open and save", "art", lambda p: pil_edit(p, lambda i: i), "unchanged", [], None, None),
        ("Pillow as RGB", "art", lambda p: pil_edit(p, lambda i: i.convert("RGB")), "unchanged", [], None, None),
        ("Pillow quantize", "art", lambda p: pil_edit(p, lambda i: i.convert("RGB").quantize(64)), "unchanged", [],
         None, None),
        ("Pillow convert('P') adaptive", "art",
         lambda p: pil_edit(p, lambda i: i.convert("RGB").convert("P", palette=Image.ADAPTIVE)), "unchanged", [],
         None, None),
        ("the palette reversed", "art", lambda p: pil_edit(p, reversed_palette), "unchanged", [], None, None),
        ("a pixel drawn in a palette colour, ImageMagick", "art",
         lambda p: convert(p, "-fill", "rgb(%d,%d,%d)" % tuple(palette_of_the_pictures()[3 * 30:3 * 31]),
                           "-draw", "point 3,4", p),
         "changed", ["changed: art.png (entry art.bmp)\n"], ({(3, 4): 30}, {}), None),
        ("a pixel drawn in a palette colour, Pillow by index", "art", lambda p: pil_edit(p, with_pixel((5, 6), 200)),
         "changed", ["changed: art.png (entry art.bmp)\n"], ({(5, 6): 200}, {}), None),
        ("a pixel drawn in a new colour, ImageMagick", "art",
         lambda p: convert(p, "-fill", "rgb(255,0,255)", "-draw", "point 3,4", p), "refused",
         ["art.png", "1 colour is not in the original palette, at (3, 4) #FF00FF", "save it as truecolour"],
         None, None),
        ("a pixel drawn in a new colour, truecolour", "art",
         lambda p: pil_edit(p, lambda i: with_pixel((7, 1), NEW_COLOUR)(i.convert("RGB"))), "refused",
         ["art.png", "1 colour is not in the original palette, at (7, 1) #FF00FF", "8-bit indexed"], None, None),
        ("a new colour drawn, the palette reversed", "art",
         lambda p: pil_edit(p, lambda i: with_pixel((0, 0), 240 - 200)(with_entries({40: NEW_COLOUR})(
             reversed_palette(i)))), "refused", ["art.png", "#FF00FF", "keep the palette's order"], None, None),
        ("the palette edited in place", "art", lambda p: pil_edit(p, with_entries({20: (1, 2, 3), 21: (4, 5, 6)})),
         "changed", ["changed: art.png (entry art.bmp; palette entries 20, 21 changed)\n"], ({}, {20: (1, 2, 3), 21: (4, 5, 6)}), None),
        ("a new colour in an unused entry, drawn with", "art",
         lambda p: pil_edit(p, lambda i: with_pixel((1, 1), 150)(with_entries({150: NEW_COLOUR})(i))),
         "changed", ["changed: art.png (entry art.bmp; palette entry 150 changed, and pixels)\n"], ({(1, 1): 150}, {150: NEW_COLOUR}),
         None),
        ("a colour given to entry 5", "bw", lambda p: pil_edit(p, lambda i: with_pixel((0, 0), 5)(
            with_entries({5: NEW_COLOUR})(i))), "refused", ["bw.png", "entry 5", "16-239"], None, None),
        # Unpacked with --bmp: ImageMagick writes run-length encoded BMP, and
        # 32-bit BMP with colour masks once a colour is drawn.
        ("ImageMagick re-save of a BMP (RLE8)", "art.bmp", lambda p: convert(p, p), "unchanged", [], None,
         lambda p: bmp_kind(p) == (8, 1)),
        ("ImageMagick BMP3 of black and white (1 bit)", "bw.bmp", lambda p: convert(p, "-monochrome", "BMP3:" + p),
         "unchanged", [], None, lambda p: bmp_kind(p) == (1, 0)),
        ("ImageMagick BMP3 uncompressed", "art.bmp", lambda p: convert(p, "-type", "palette", "-compress", "none", "BMP3:" + p), "unchanged", [], None, None),
        ("a pixel drawn in a palette colour, ImageMagick BMP", "art.bmp",
         lambda p: convert(p, "-fill", "rgb(%d,%d,%d)" % tuple(palette_of_the_pictures()[3 * 30:3 * 31]),
                           "-draw", "point 3,4", p),
         "changed", ["changed: art.bmp\n"], ({(3, 4): 30}, {}), lambda p: bmp_kind(p) == (32, 3)),
        ("Pillow BMP open and save", "art.bmp", lambda p: pil_edit(p, lambda i: i), "unchanged", [], None, None),
        ("Pillow BMP as RGB (24 bits)", "bw.bmp", lambda p: pil_edit(p, lambda i: i.convert("RGB")), "unchanged", [],
         None, lambda p: bmp_kind(p) == (24, 0)),
        # Not an editor's: pictures over the pixel limit, refused from their header.
        ("a picture declaring 12000 x 12000 pixels", "art", huge_png, "refused",
         ["art.png: a picture of 12000 x 12000 pixels, more than the 67108864 pixels taken (--max-pixels raises "
          "the limit)"], None, None),
        ("a new indexed picture declaring 9000 x 9000 pixels", "art",
         lambda p: huge_png(os.path.join(os.path.dirname(p), "huge.png"), 9000, 9000, 3), "refused",
         ["huge.png: a picture of 9000 x 9000 pixels, more than the 67108864 pixels taken"], None, None),
        ("a transparent pixel", "art", lambda p: pil_edit(p, lambda i: with_pixel((2, 3), (0, 0, 0, 0))(
            i.convert("RGBA"))), "refused", ["art.png", "1 pixel is transparent or partly so, first at (2, 3)"],
         None, None),
    ]


def bitmap_of(tools, case, archive, name):
    target = "host-" + archive
    if tools.run("zelpine-host", ["extract", archive, "-o", target], case).returncode != 0:
        return None
    return {entry: open(os.path.join(case, target, entry), "rb").read()
            for entry in os.listdir(os.path.join(case, target))}


def bmp_pixel_and_palette(data):
    """(index at (x, y), palette colour) readers of an 8-bit bottom-up BMP."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width + 3) & ~3

    def index(x, y):
        return data[offset + (height - 1 - y) * stride + x]

    def colour(i):
        blue, green, red = data[54 + 4 * i:57 + 4 * i]
        return (red, green, blue)
    return index, colour, (width, height)


def check_change(checks, before, after, name, change):
    bmp = name + ".BMP"
    if not checks.expect(after is not None and bmp in after, "the plug-in delivers %s" % bmp):
        return
    for other in before:
        if other != bmp:
            checks.expect(after.get(other) == before[other], "%s delivered as before" % other)
    pixels, colours = change
    index, colour, size = bmp_pixel_and_palette(after[bmp])
    old_index, old_colour, old_size = bmp_pixel_and_palette(before[bmp])
    if not checks.expect(size == old_size, "%s keeps its size" % bmp):
        return
    for (x, y), value in pixels.items():
        checks.expect(index(x, y) == value, "pixel (%d, %d) is entry %d, not %d" % (x, y, value, index(x, y)))
    for i in range(256):
        wanted = colours.get(i, old_colour(i))
        checks.expect(colour(i) == wanted, "palette entry %d is %r, not %r" % (i, wanted, colour(i)))
    moved = [(x, y) for y in range(size[1]) for x in range(size[0])
             if (x, y) not in pixels and index(x, y) != old_index(x, y)]
    checks.expect(not moved, "no other pixel moved: %r" % moved)


def run(tools, work, checks):
    version = subprocess.run(["convert", "-version"], capture_output=True, text=True).stdout
    checks.expect(version.startswith("Version: ImageMagick"), "convert is ImageMagick's: %r" % version[:60])
    make_sources(os.path.join(work, "src"))
    checks.expect(tools.run("zelpine-pack", ["src", "game.dat"], work).returncode == 0, "the folder packed")
    checks.expect(tools.run("zelpine-pack", ["unpack", "game.dat", "mod"], work).returncode == 0, "unpacked")
    checks.expect(tools.run("zelpine-pack", ["unpack", "--bmp", "game.dat", "modbmp"], work).returncode == 0,
                  "unpacked as BMP")
    original = open(os.path.join(work, "game.dat"), "rb").read()
    before = bitmap_of(tools, work, "game.dat", None)
    checks.expect(before is not None and len(before) == 3, "the plug-in delivers the three pictures")
    for number, (what, name, edit, verdict, words, change, saved_as) in enumerate(cases()):
        case = os.path.join(work, "case%02d" % number)
        bmp = name.endswith(".bmp")
        shutil.copytree(os.path.join(work, "modbmp" if bmp else "mod"), os.path.join(case, "mod"))
        path = os.path.join(case, "mod", name if bmp else name + ".png")
        name = name[:-4] if bmp else name
        edit(path)
        if saved_as is not None:
            checks.expect(saved_as(path), "%s: saved as the case means" % what)
        result = tools.run("zelpine-pack", ["repack", "mod", "out.dat"], case)
        output = (result.stdout + result.stderr).decode(errors="replace")
        wanted_status = 1 if verdict == "refused" else 0
        if not checks.expect(result.returncode == wanted_status,
                             "%s: exit status %d, wanted %d: %s" % (what, result.returncode, wanted_status, output)):
            continue
        for word in words:
            checks.expect(word in output, "%s: %r in %r" % (what, word, output))
        out_path = os.path.join(case, "out.dat")
        if verdict == "refused":
            checks.expect(not os.path.exists(out_path), "%s: no archive written" % what)
        elif verdict == "unchanged":
            checks.expect(open(out_path, "rb").read() == original, "%s: the original archive byte for byte: %s"
                          % (what, output))
            checks.expect("changed:" not in output, "%s: nothing reported changed" % what)
        else:
            check_change(checks, before, bitmap_of(tools, case, "out.dat", name), name, change)
        shutil.rmtree(case)


if __name__ == "__main__":
    sys.exit(run_script(run, prefix="editor-saves"))
