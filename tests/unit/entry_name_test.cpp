// The name the host sees, composed from every shape of stored name as the
// plain model composes it.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/directory_entry.h"
#include "archive/entry_name.h"
#include "fuzz/reference_model.h"
#include "base/code_pages.h"

namespace {

// Separators, dots, a drive, lead bytes and their second bytes at every
// offset of names up to 70 bytes long, which the single-byte scan reads
// eight bytes at a time.
TEST(EntryNameTest, ComposesEveryShapeOfNameAsTheModelDoes)
{
    bool singleByteTable[256] = {};
    bool codePage932Table[256] = {};
    for (int byte = 0; byte < 256; ++byte)
        codePage932Table[byte] = IsCodePage932LeadByte(static_cast<uint8_t>(byte));
    const LeadBytes singleByte{singleByteTable, false};
    const LeadBytes codePage932{codePage932Table, true};
    const std::string alphabet = "ab.Z/\\:\x83";
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string name(std::uniform_int_distribution<size_t>(0, 70)(random), 'a');
        const size_t symbols = std::uniform_int_distribution<size_t>(0, 4)(random);
        for (char &c : name)
            c = alphabet[std::uniform_int_distribution<size_t>(0, symbols == 0 ? 1 : alphabet.size() - 1)(random)];
        for (const bool is932 : {false, true}) {
            const LeadBytes &lead = is932 ? codePage932 : singleByte;
            for (const bool isImage : {false, true}) {
                char composed[kEntryNameCapacity];
                const uint32_t length =
                    ComposeName(FindNameParts(name.c_str(), static_cast<uint32_t>(name.size()), lead), isImage, composed,
                                sizeof composed, lead);
                ASSERT_EQ(std::string(composed), ModelComposeName(name, isImage, is932, sizeof composed))
                    << "stored name " << name << (is932 ? ", code page 932" : "") << (isImage ? ", image" : "");
                ASSERT_EQ(length, std::string(composed).size());
            }
        }
    }
}

}  // namespace
