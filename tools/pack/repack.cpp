/*
 * Binds the library's repack to the real file system: RealFolder supplies the input, and the
 * callback creates the output file when RepackFolder calls it.
 */
#include "tools/pack/repack.h"

#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/real_folder.h"
#include "tools/pack/pack_common.h"

int Repack(const std::filesystem::path &folder, const std::filesystem::path &output, const RepackOptions &options)
{
    UsePackConsole();
    const RealFolder input(folder);
    const OutputMaker makeOutput = [&](std::string *error) { return CreateRealFile(output, error); };
    return RepackFolder(input, makeOutput, ShownPath(output), options);
}
