// How an entry's bytes are shown: a text in the archive's code page, anything
// else as hex with its printable bytes beside.

export function textDecoderFor(codePage) {
    return new TextDecoder(codePage === 932 ? "shift_jis" : "windows-1252");
}

const hexDigits = (value, width) => value.toString(16).padStart(width, "0");

export function hexLines(bytes) {
    const lines = [];
    for (let at = 0; at < bytes.length; at += 16) {
        const row = bytes.subarray(at, at + 16);
        const hex = Array.from(row, (byte) => hexDigits(byte, 2)).join(" ").padEnd(47, " ");
        const printable = Array.from(row, (byte) => (byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : ".")).join("");
        lines.push(`${hexDigits(at, 8)}  ${hex}  ${printable}`);
    }
    return lines.join("\n");
}

export function colourHex(palette, index) {
    const p = index * 4;
    return `#${hexDigits(palette[p], 2)}${hexDigits(palette[p + 1], 2)}${hexDigits(palette[p + 2], 2)}`;
}
