// The ZIP as the engine's ZipMaker hands it out: pieces in order, each kept
// as a Blob, and the rare patch (a local header filled in after its piece
// left) spliced in over the bytes it replaces.
export function zipPieces() {
    let parts = []; // { offset, blob }, back to back
    let end = 0;
    function splice(offset, bytes) {
        const stop = offset + bytes.length;
        const next = [];
        for (const part of parts) {
            const partEnd = part.offset + part.blob.size;
            if (partEnd <= offset || part.offset >= stop) {
                next.push(part);
                continue;
            }
            if (part.offset < offset) next.push({ offset: part.offset, blob: part.blob.slice(0, offset - part.offset) });
            if (part.offset <= offset) next.push({ offset, blob: new Blob([bytes]) });
            if (partEnd > stop) next.push({ offset: stop, blob: part.blob.slice(stop - part.offset) });
        }
        parts = next;
    }
    return {
        take(pieces) {
            for (const { offset, bytes } of pieces) {
                if (offset === end) {
                    parts.push({ offset, blob: new Blob([bytes]) });
                    end += bytes.length;
                } else {
                    splice(offset, bytes);
                }
            }
        },
        blob: () => new Blob(parts.map((part) => part.blob), { type: "application/zip" }),
    };
}
