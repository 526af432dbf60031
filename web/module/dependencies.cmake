# The C libraries under the engine's WebAssembly, compiled from Debian's
# source packages of the versions the native build links (scripts/setup.sh
# fetches them), so that both write the same PNG bytes: zlib and libpng for
# pictures, libmd's SHA-256 for the manifest's digests.
set(ZELPINE_WEB_SOURCES "${PROJECT_SOURCE_DIR}/build/deps/sources" CACHE PATH
    "Where scripts/setup.sh unpacked the source packages")

function(zelpine_web_source_folder variable pattern)
    file(GLOB found LIST_DIRECTORIES true "${ZELPINE_WEB_SOURCES}/${pattern}")
    list(FILTER found EXCLUDE REGEX "\\.(fetched|log|dsc|tar\\..*|asc)$")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${ZELPINE_WEB_SOURCES}/${pattern}: expected one unpacked source folder, found "
                            "'${found}' (scripts/setup.sh fetches them)")
    endif()
    set(${variable} "${found}" PARENT_SCOPE)
endfunction()

zelpine_web_source_folder(zlib_dir "zlib-*")
zelpine_web_source_folder(png_dir "libpng1.6-*")
zelpine_web_source_folder(md_dir "libmd-*")

set(zlib_names adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM zlib_names PREPEND "${zlib_dir}/")
list(TRANSFORM zlib_names APPEND ".c")
add_library(zelpine_web_zlib STATIC ${zlib_names})
target_include_directories(zelpine_web_zlib SYSTEM PUBLIC "${zlib_dir}")
target_compile_options(zelpine_web_zlib PRIVATE -w)

set(png_names png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
    pngwtran pngwutil)
list(TRANSFORM png_names PREPEND "${png_dir}/")
list(TRANSFORM png_names APPEND ".c")
# The configuration a default build of the library makes.
set(png_config "${CMAKE_CURRENT_BINARY_DIR}/png-config")
configure_file("${png_dir}/scripts/pnglibconf.h.prebuilt" "${png_config}/pnglibconf.h" COPYONLY)
add_library(zelpine_web_png STATIC ${png_names})
target_include_directories(zelpine_web_png SYSTEM PUBLIC "${png_dir}" "${png_config}")
target_compile_definitions(zelpine_web_png PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0)
target_compile_options(zelpine_web_png PRIVATE -w)
target_link_libraries(zelpine_web_png PUBLIC zelpine_web_zlib)

# SHA-256 alone: libmd's sha2.c without its SHA-384/512 (their aliases) and
# without the configure step, whose config.h it needs only to exist. Its
# unrolled rounds: an unpack hashes every stored byte twice (the entry's
# digest and the archive's), and they take an eighth off that in WebAssembly.
set(md_config "${CMAKE_CURRENT_BINARY_DIR}/md-config")
file(WRITE "${md_config}/config.h" "/* libmd's sha2.c needs nothing of its configuration here */\n")
add_library(zelpine_web_md STATIC "${md_dir}/src/sha2.c")
target_include_directories(zelpine_web_md SYSTEM PUBLIC "${md_dir}/include" PRIVATE "${md_config}" "${md_dir}/src")
target_compile_definitions(zelpine_web_md PRIVATE SHA256_ONLY SHA2_UNROLL_TRANSFORM)
target_compile_options(zelpine_web_md PRIVATE -w)

# minizip, from zlib's contrib: the page's ZIP downloads, made in the engine.
add_library(zelpine_web_minizip STATIC "${zlib_dir}/contrib/minizip/zip.c" "${zlib_dir}/contrib/minizip/ioapi.c")
target_include_directories(zelpine_web_minizip SYSTEM PUBLIC "${zlib_dir}/contrib/minizip")
target_compile_definitions(zelpine_web_minizip PRIVATE NOCRYPT IOAPI_NO_64)
target_compile_options(zelpine_web_minizip PRIVATE -w)
target_link_libraries(zelpine_web_minizip PUBLIC zelpine_web_zlib)
