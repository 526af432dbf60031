// BMP files made from encoded pictures, opened by an independent reader
// (Pillow) and compared with the source pictures. Native only: the reader
// runs in the system's Python.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "plugin/zelpine.h"
#include "tests/image/image_test_support.h"
#include "tests/support/scratch_directory.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

// Writes each converted BMP beside a file of expected contents, then lets an external checker
// compare the pairs and reports through its exit status. Expectation lays out width, height, 256
// colours of three bytes and the pixels. One test expects agreement for five pictures; the other
// alters an expectation to prove that the checker can fail.
Bytes Expectation(const IndexedPicture &picture)
{
    ByteWriter out;
    out.U16(picture.width).U16(picture.height);
    for (const RgbColour &colour : ShownPalette(picture))
        out.Raw({colour.red, colour.green, colour.blue});
    out.Raw(picture.pixels);
    return out.Get();
}

// The checker's exit status for the folder.
int RunChecker(const ScratchDirectory &folder)
{
    // The quotes keep paths with spaces as single arguments in the shell.
    const std::string command = std::string("\"") + ZELPINE_SYSTEM_PYTHON + "\" \"" +
                                ZELPINE_PILLOW_CHECKER + "\" \"" + folder.Path() + "\"";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code; a checker ended by a signal becomes -1,
    // which neither test accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<NamedPicture> PicturesForPillow()
{
    std::vector<NamedPicture> chosen;
    for (NamedPicture &named : VariedPictures()) {
        if (named.name == "noise of all values" || named.name == "every value once" ||
            named.name == "flat areas" || named.name == "width 7" || named.name == "period 4096")
            chosen.push_back(std::move(named));
    }
    return chosen;
}

TEST(PillowReader, OpensConvertedPicturesAsTheirSources)
{
    ScratchDirectory folder;
    const std::vector<NamedPicture> pictures = PicturesForPillow();
    // Catches a renamed picture, which the filter would otherwise drop silently.
    ASSERT_EQ(pictures.size(), 5u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Conversion converted = ConvertExactly(EncodeIpfImage(pictures[i].picture));
        ASSERT_EQ(converted.result, SPI_SUCCESS) << pictures[i].name;
        // The BMP and its expectation share a stem, which pairs them.
        folder.Write("picture" + std::to_string(i) + ".bmp", converted.bmp);
        folder.Write("picture" + std::to_string(i) + ".expected", Expectation(pictures[i].picture));
    }
    EXPECT_EQ(RunChecker(folder), 0) << "Pillow reads something else (see its output above)";
}

TEST(PillowReader, CheckerReportsADisagreement)
{
    // The same comparison with one pixel of the expectation changed.
    ScratchDirectory folder;
    const IndexedPicture picture = PicturesForPillow().front().picture;
    const Conversion converted = ConvertExactly(EncodeIpfImage(picture));
    ASSERT_EQ(converted.result, SPI_SUCCESS);
    Bytes expectation = Expectation(picture);
    // Pixels are written last, so this flips the low bit of the last pixel.
    expectation.back() ^= 1;
    folder.Write("changed.bmp", converted.bmp);
    folder.Write("changed.expected", expectation);
    // Exactly 1 is required, so a command the shell cannot find (127) does not pass as a
    // disagreement.
    EXPECT_EQ(RunChecker(folder), 1);
}

}  // namespace
