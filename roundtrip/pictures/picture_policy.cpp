/*
 * Settles what becomes of a picture file: an edited one is weighed against the original picture, a
 * new one on its own. An edited file is decoded, split by whether it is indexed, and has its
 * pixels brought into the original palette or its new colours taken into that palette. An edited
 * picture that counts as changed has come through Finish, which looks for equality before it looks
 * for colours that cannot be stored. Refusals are returned as decisions with a message, not
 * thrown.
 */
#include "roundtrip/pictures/picture_policy.h"

#include <algorithm>

#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/pictures/picture_digest.h"

namespace {

constexpr uint32_t kFirstStorable = 16;
constexpr uint32_t kLastStorable = 239;

bool Storable(uint32_t index) { return index >= kFirstStorable && index <= kLastStorable; }

// Relies on the default verdict of PictureDecision being Refused; it sets only the message.
PictureDecision Refusal(std::string message)
{
    PictureDecision decision;
    decision.message = std::move(message);
    return decision;
}

bool SamePicture(const IndexedPicture &a, const IndexedPicture &b)
{
    if (a.width != b.width || a.height != b.height || a.pixels != b.pixels)
        return false;
    // Entries no pixel uses count too, so a new colour in an unused entry still makes the pictures
    // differ.
    for (uint32_t i = 0; i < 256; ++i)
        if (!SameColour(a.palette[i], b.palette[i]))
            return false;
    return true;
}

bool PaletteHas(const IndexedPicture &picture, const RgbColour &colour)
{
    return std::any_of(picture.palette.begin(), picture.palette.end(),
                       [&](const RgbColour &c) { return SameColour(c, colour); });
}

// The verdict on a picture in its final palette.
PictureDecision Finish(IndexedPicture picture, const IndexedPicture &original, std::vector<uint8_t> paletteChanges)
{
    PictureDecision decision;
    decision.pixelsChanged = picture.width != original.width || picture.height != original.height ||
                             picture.pixels != original.pixels;
    // Equality is tested before storability, so an original that itself uses coloured entries
    // outside 16-239 comes out unchanged instead of refused.
    if (SamePicture(picture, original)) {
        decision.verdict = PictureVerdict::Unchanged;
        return decision;
    }
    const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
    if (!unstorable.empty())
        return Refusal("its pixels use palette entries " + DescribeIndices(unstorable) +
                       " with colours other than black, which an IPF image cannot store (only entries 16-239 "
                       "keep their colours)");
    decision.verdict = paletteChanges.empty() ? PictureVerdict::ChangedPixels : PictureVerdict::ChangedPalette;
    decision.paletteChanges = std::move(paletteChanges);
    decision.picture = std::move(picture);
    return decision;
}

// The file's indices in the original palette with the changed entries'
// new colours; refused when one of them lies outside 16-239.
PictureDecision TakePaletteEdit(const DecodedPicture &file, const IndexedPicture &original,
                                const std::vector<uint8_t> &changed)
{
    // Looks at every changed entry, used by a pixel or not; Finish alone would notice only those
    // in use.
    std::vector<uint8_t> unstorable;
    for (const uint8_t index : changed)
        if (!Storable(index))
            unstorable.push_back(index);
    if (!unstorable.empty())
        return Refusal(std::string(unstorable.size() == 1 ? "its palette has a new colour in entry "
                                                          : "its palette has new colours in entries ") +
                       DescribeIndices(unstorable) +
                       ", but an IPF image keeps colours only in entries 16-239 (keep the others black)");
    IndexedPicture picture;
    picture.width = file.width;
    picture.height = file.height;
    picture.pixels = file.indices;
    // Starting from the original palette keeps the entries a short file palette does not have:
    // with 32 entries in the file, 32-255 stay the original's.
    picture.palette = original.palette;
    for (const uint8_t index : changed)
        picture.palette[index] = file.palette[index];
    return Finish(std::move(picture), original, changed);
}

IndexedPicture InOriginalPalette(uint16_t width, uint16_t height, std::vector<uint8_t> pixels,
                                 const IndexedPicture &original)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels = std::move(pixels);
    picture.palette = original.palette;
    return picture;
}

PictureDecision DecideIndexed(const DecodedPicture &file, const IndexedPicture &original)
{
    // Must come first, because the lookups below index the file's palette by these values. In a
    // picture 10 wide, i = 23 is reported as (3, 2).
    for (size_t i = 0; i < file.indices.size(); ++i)
        if (file.indices[i] >= file.paletteSize)
            return Refusal("the pixel at (" + std::to_string(i % file.width) + ", " + std::to_string(i / file.width) +
                           ") uses palette entry " + std::to_string(file.indices[i]) + ", beyond the " +
                           std::to_string(file.paletteSize) + " entries of its palette");
    std::vector<uint8_t> changed;  // entries the file gives with another colour
    // Compares just the entries the file has, so a shorter palette that agrees as far as it goes
    // counts as the original's.
    for (uint32_t i = 0; i < file.paletteSize && i < 256; ++i)
        if (!SameColour(file.palette[i], original.palette[i]))
            changed.push_back(static_cast<uint8_t>(i));
    // The indices are taken as they are, so a pixel keeps its entry even where two entries share a
    // colour.
    if (changed.empty())
        return Finish(InOriginalPalette(file.width, file.height, file.indices, original), original, {});
    // Has to precede the mapping by colour. If entries 20 and 21 swap colours and the indices
    // stay, the mapping would find every colour and report changed pixels instead of a changed
    // palette.
    const bool sameIndices =
        file.width == original.width && file.height == original.height && file.indices == original.pixels;
    if (sameIndices)
        return TakePaletteEdit(file, original, changed);
    std::vector<RgbColour> colours(file.indices.size());
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = file.palette[file.indices[i]];
    ColourMapping mapping = MapColours(colours, file.width, file.height, original);
    if (mapping.missingCount == 0)
        return Finish(InOriginalPalette(file.width, file.height, std::move(mapping.pixels), original), original, {});
    // New colours with drawn pixels: a palette edit only when every changed
    // entry holds a colour the original lacks, none moved from elsewhere.
    const bool onlyNewColours = std::none_of(changed.begin(), changed.end(), [&](uint8_t index) {
        // One changed entry with a colour the original has anywhere is enough to refuse: it
        // suggests a reordered palette, whose indices no longer mean the original's entries.
        return PaletteHas(original, file.palette[index]);
    });
    if (onlyNewColours)
        return TakePaletteEdit(file, original, changed);
    return Refusal(DescribeMissingColours(mapping) + ", and its palette is not the original's in its order (entries " +
                   DescribeIndices(changed) +
                   " differ), so taking them would change the picture's palette unseen: save it as truecolour with "
                   "only the original's colours, or keep the palette's order and give new colours to entries of "
                   "16-239 in place");
}

}  // namespace

PictureDecision DecideEditedPicture(const DecodedPicture &file, const IndexedPicture &original)
{
    if (file.indexed)
        return DecideIndexed(file, original);
    ColourMapping mapping = MapColours(file.colours, file.width, file.height, original);
    if (mapping.missingCount != 0)
        return Refusal(DescribeMissingColours(mapping) +
                       "; a truecolour picture may use only the colours of the original palette (to bring in new "
                       "ones, save it as 8-bit indexed with the palette in its order and the new colours in "
                       "entries of 16-239)");
    return Finish(InOriginalPalette(file.width, file.height, std::move(mapping.pixels), original), original, {});
}

PictureDecision DecideEditedPictureFile(const std::vector<uint8_t> &file, const std::vector<uint8_t> &stored,
                                        const std::string &originalDigest, uint64_t maxPixels)
{
    DecodedPicture decoded;
    std::string error;
    if (!DecodePictureFile(file, &decoded, &error, maxPixels))
        return Refusal(error);
    IndexedPicture asSaved;
    // A shortcut past decoding the stored bytes. The empty original will do, since IndexPicture
    // does not look at it for an indexed file. A failure or another digest refuses nothing here:
    // the full comparison below decides, and repeats the check of index range.
    if (decoded.indexed && IndexPicture(decoded, IndexedPicture{}, &asSaved, &error) &&
        PictureDigest(asSaved) == originalDigest) {
        PictureDecision unchanged;
        unchanged.verdict = PictureVerdict::Unchanged;
        return unchanged;
    }
    IndexedPicture original;
    if (!DecodeImageEntry(stored, &original, &error, maxPixels))
        return Refusal("the original picture cannot be decoded: " + error);
    return DecideEditedPicture(decoded, original);
}

std::string DescribePaletteChange(const PictureDecision &decision)
{
    if (decision.verdict != PictureVerdict::ChangedPalette)
        return std::string();
    const size_t count = decision.paletteChanges.size();
    // For entries 20, 21 and 22 with pixels changed too: "palette entries 20-22 changed, and
    // pixels".
    return std::string(count == 1 ? "palette entry " : "palette entries ") +
           DescribeIndices(decision.paletteChanges) + " changed" + (decision.pixelsChanged ? ", and pixels" : "");
}

NewFileDecision DecideNewFile(const std::vector<uint8_t> &bytes, uint64_t maxPixels)
{
    // The default verdict is Plain, so the returns that set no verdict mean the file is stored as
    // it is.
    NewFileDecision decision;
    PictureHeader header;
    if (!ReadPictureHeader(bytes, &header) || !header.indexed)
        return decision;  // not an indexed picture: stored as it is, never decoded
    // Tested apart from decoding, because a failure of DecodePictureFile below leads to Plain, and
    // a picture over the limit would then be stored as it is instead of refused.
    decision.message = PixelLimitRefusal(header.width, header.height, maxPixels);
    if (!decision.message.empty()) {
        decision.verdict = NewFileVerdict::Refused;
        return decision;
    }
    DecodedPicture decoded;
    IndexedPicture picture;
    std::string error;
    if (!DecodePictureFile(bytes, &decoded, &error, maxPixels) || !decoded.indexed ||
        !IndexPicture(decoded, IndexedPicture{}, &picture, &error))
        return decision;  // damaged or not taken as a picture: stored as it is
    // Only entries in use matter: a full palette of 256 colours passes as long as the pixels keep
    // to 16-239 or to black entries.
    const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
    if (!unstorable.empty()) {
        decision.verdict = NewFileVerdict::Refused;
        decision.message = "its pixels use palette entries " + DescribeIndices(unstorable) +
                           " with colours other than black, which an IPF image cannot store; give its colours "
                           "entries of 16-239 (an editor that packs the palette down puts them in 0-15)";
        return decision;
    }
    decision.verdict = NewFileVerdict::Picture;
    decision.picture = std::move(picture);
    return decision;
}
