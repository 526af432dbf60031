/*
 * ZelPine: an archive plug-in ("00AM") for image viewers.
 *
 * The host's view of the module: the ten exports (five in the ANSI form,
 * five in the wide-character form), the entry records they hand out, the
 * flags they read and (from base/result_codes.h) the result codes. One header serves the three builds: ZELPINE.SPI (32-bit Windows,
 * exports in the Windows API calling convention), ZELPINE.SPH (64-bit
 * Windows, its one calling convention) and libzelpine.so (Linux, plain C
 * linkage). Integer widths are those of the interface's 32-bit form on
 * ZELPINE.SPI and libzelpine.so and of its 64-bit form on ZELPINE.SPH;
 * handles and IsSupported's dw are pointer-sized on all three.
 */
#ifndef ZELPINE_PLUGIN_ZELPINE_H
#define ZELPINE_PLUGIN_ZELPINE_H

#include <stddef.h>
#include <stdint.h>

#include "base/result_codes.h"

#if defined(_WIN32)
#define SPI_CALL __stdcall
#else
#define SPI_CALL
#endif

/* Symbols the Linux build exports; the Windows build exports through its
 * module-definition file instead. */
#if defined(ZELPINE_BUILDING_MODULE) && !defined(_WIN32)
#define SPI_EXPORT __attribute__((visibility("default")))
#else
#define SPI_EXPORT
#endif

/* Bits of the flag words that the module reads. */
#define SPI_FLAG_INPUT_IN_MEMORY 0x0001u  /* archive passed as bytes: not provided */
#define SPI_FLAG_IGNORE_CASE 0x0080u      /* GetFileInfo: ASCII case-insensitive match */
#define SPI_FLAG_OUTPUT_TO_MEMORY 0x0100u /* GetFile: deliver into a memory block */

/* A movable memory block handed to the host: an HLOCAL/HGLOBAL on Windows. */
typedef void *SpiHandle;

/* The interface's LONG_PTR and ULONG_PTR: the archive exports' len, GetFile's
 * lData and the record's numbers. Pointer-sized on 64-bit Windows, 32 bits
 * in the 32-bit form, which the Linux build keeps. */
#if defined(_WIN64)
typedef int64_t SpiLongPtr;
typedef uint64_t SpiULongPtr;
#else
typedef int32_t SpiLongPtr;
typedef uint32_t SpiULongPtr;
#endif

/* A UTF-16 code unit of the wide-character exports: WCHAR on Windows. */
#if defined(_WIN32)
typedef wchar_t SpiWideChar;
#elif defined(__cplusplus)
typedef char16_t SpiWideChar;
#else
#include <uchar.h>
typedef char16_t SpiWideChar;
#endif

#pragma pack(push, 1)
/* The entry record, packed, numbers little-endian: 428 bytes in the 32-bit
 * form, 448 in the 64-bit one, whose numbers hold the same values
 * zero-extended and whose last 4 bytes are zero. */
typedef struct fileInfo {
    char method[8];         /* "ZelPine" and a NUL in every record */
    SpiULongPtr position;   /* offset of the entry's stored bytes; GetFile's key */
    SpiULongPtr compsize;   /* number of stored bytes */
    SpiULongPtr filesize;   /* number of bytes GetFile delivers */
    SpiULongPtr timestamp;  /* always 0 */
    char path[200];         /* always the empty string */
    char filename[200];     /* the name the host sees, NUL-terminated */
    uint32_t crc;           /* always 0 */
#if defined(_WIN64)
    uint8_t pad[4]; /* always 0 */
#endif
} fileInfo;

/* The wide-character form's record: the same fields with path and filename
 * in UTF-16, the name converted from the ANSI code page. 828 bytes in the
 * 32-bit form, 848 in the 64-bit one. */
typedef struct fileInfoW {
    char method[8];            /* the same 8 bytes as in fileInfo */
    SpiULongPtr position;
    SpiULongPtr compsize;
    SpiULongPtr filesize;
    SpiULongPtr timestamp;     /* always 0 */
    SpiWideChar path[200];     /* always the empty string */
    SpiWideChar filename[200]; /* the name the host sees, NUL-terminated */
    uint32_t crc;              /* always 0 */
#if defined(_WIN64)
    uint8_t pad[4]; /* always 0 */
#endif
} fileInfoW;
#pragma pack(pop)

#ifdef __cplusplus
#if defined(_WIN64)
static_assert(sizeof(fileInfo) == 448, "fileInfo is the interface's 448-byte record");
static_assert(offsetof(fileInfo, position) == 8 && offsetof(fileInfo, compsize) == 16 &&
                  offsetof(fileInfo, filesize) == 24 && offsetof(fileInfo, timestamp) == 32 &&
                  offsetof(fileInfo, path) == 40 && offsetof(fileInfo, filename) == 240 &&
                  offsetof(fileInfo, crc) == 440 && offsetof(fileInfo, pad) == 444,
              "fields at the 64-bit record's offsets");
#else
static_assert(sizeof(fileInfo) == 428, "fileInfo is the interface's 428-byte record");
static_assert(offsetof(fileInfo, position) == 8 && offsetof(fileInfo, compsize) == 12 &&
                  offsetof(fileInfo, filesize) == 16 && offsetof(fileInfo, timestamp) == 20 &&
                  offsetof(fileInfo, path) == 24 && offsetof(fileInfo, filename) == 224 &&
                  offsetof(fileInfo, crc) == 424,
              "fields at the 32-bit record's offsets");
#endif
static_assert(sizeof(SpiWideChar) == 2, "the wide form's characters are UTF-16 code units");
static_assert(sizeof(fileInfoW) == (sizeof(SpiULongPtr) == 8 ? 848 : 828), "fileInfoW is the wide form's record");
static_assert(offsetof(fileInfoW, path) == 8 + 4 * sizeof(SpiULongPtr) &&
                  offsetof(fileInfoW, filename) == offsetof(fileInfoW, path) + 400 &&
                  offsetof(fileInfoW, crc) == offsetof(fileInfoW, filename) + 400,
              "the wide record's fields follow one another");
#endif

typedef int32_t(SPI_CALL *SpiProgressCallback)(int32_t nNum, int32_t nDenom, SpiLongPtr lData);

typedef int32_t(SPI_CALL *SpiGetPluginInfoFn)(int32_t infono, char *buf, int32_t buflen);
typedef int32_t(SPI_CALL *SpiIsSupportedFn)(const char *filename, uintptr_t dw);
typedef int32_t(SPI_CALL *SpiGetArchiveInfoFn)(const char *buf, SpiLongPtr len, uint32_t flag,
                                               SpiHandle *lphInf);
typedef int32_t(SPI_CALL *SpiGetFileInfoFn)(const char *buf, SpiLongPtr len, const char *filename,
                                            uint32_t flag, fileInfo *lpInfo);
typedef int32_t(SPI_CALL *SpiGetFileFn)(const char *src, SpiLongPtr len, SpiHandle *dest,
                                        uint32_t flag, SpiProgressCallback prgressCallback,
                                        SpiLongPtr lData);

typedef int32_t(SPI_CALL *SpiGetPluginInfoWFn)(int32_t infono, SpiWideChar *buf, int32_t buflen);
typedef int32_t(SPI_CALL *SpiIsSupportedWFn)(const SpiWideChar *filename, uintptr_t dw);
typedef int32_t(SPI_CALL *SpiGetArchiveInfoWFn)(const SpiWideChar *buf, SpiLongPtr len, uint32_t flag,
                                                SpiHandle *lphInf);
typedef int32_t(SPI_CALL *SpiGetFileInfoWFn)(const SpiWideChar *buf, SpiLongPtr len,
                                             const SpiWideChar *filename, uint32_t flag, fileInfoW *lpInfo);
typedef int32_t(SPI_CALL *SpiGetFileWFn)(const SpiWideChar *src, SpiLongPtr len, SpiHandle *dest,
                                         uint32_t flag, SpiProgressCallback prgressCallback,
                                         SpiLongPtr lData);

#ifdef __cplusplus
extern "C" {
#endif

/* Copies information string infono (0 to 3) into buf; returns its length. */
SPI_EXPORT int32_t SPI_CALL GetPluginInfo(int32_t infono, char *buf, int32_t buflen);
/* 1 when the file at filename is an archive of this kind, else 0; dw is not read. */
SPI_EXPORT int32_t SPI_CALL IsSupported(const char *filename, uintptr_t dw);
/* Hands the host a movable block of the archive's records and a zero record. */
SPI_EXPORT int32_t SPI_CALL GetArchiveInfo(const char *buf, SpiLongPtr len, uint32_t flag,
                                           SpiHandle *lphInf);
/* Copies the record of the first entry named filename into *lpInfo. */
SPI_EXPORT int32_t SPI_CALL GetFileInfo(const char *buf, SpiLongPtr len, const char *filename,
                                        uint32_t flag, fileInfo *lpInfo);
/* Hands the host a movable block with the bytes of the entry at position len.
 * Where len is 64 bits wide, any value from -2^31 to 2^32 - 1 stands for the
 * position of its low 32 bits, as hosts that keep positions in 32 bits pass
 * them sign-extended; a value outside that range names no entry. */
SPI_EXPORT int32_t SPI_CALL GetFile(const char *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag,
                                    SpiProgressCallback prgressCallback, SpiLongPtr lData);

/* The wide-character form: the same exports with UTF-16 paths and names. The
 * cache serves both forms, keyed by the path in the form it was passed. A
 * record's filename is the ANSI form's, converted from the ANSI code page;
 * GetFileInfoW folds only the ASCII letters with SPI_FLAG_IGNORE_CASE. */
SPI_EXPORT int32_t SPI_CALL GetPluginInfoW(int32_t infono, SpiWideChar *buf, int32_t buflen);
SPI_EXPORT int32_t SPI_CALL IsSupportedW(const SpiWideChar *filename, uintptr_t dw);
SPI_EXPORT int32_t SPI_CALL GetArchiveInfoW(const SpiWideChar *buf, SpiLongPtr len, uint32_t flag,
                                            SpiHandle *lphInf);
SPI_EXPORT int32_t SPI_CALL GetFileInfoW(const SpiWideChar *buf, SpiLongPtr len, const SpiWideChar *filename,
                                         uint32_t flag, fileInfoW *lpInfo);
SPI_EXPORT int32_t SPI_CALL GetFileW(const SpiWideChar *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag,
                                     SpiProgressCallback prgressCallback, SpiLongPtr lData);

#if !defined(_WIN32)
/* The host's side of the memory functions, with their Windows meaning, so that
 * a host on Linux can lock, read and free the blocks it receives. */
SPI_EXPORT void *GlobalLock(SpiHandle hMem);
SPI_EXPORT int GlobalUnlock(SpiHandle hMem);
SPI_EXPORT SpiHandle GlobalFree(SpiHandle hMem);
SPI_EXPORT size_t GlobalSize(SpiHandle hMem);
SPI_EXPORT uint32_t GlobalFlags(SpiHandle hMem);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZELPINE_PLUGIN_ZELPINE_H */
