/*
 * ZelPine: an archive plug-in ("00AM") for image viewers.
 *
 * The host's view of the module: the five exports, the entry record they
 * hand out, the flags they read and (from base/result_codes.h) the result
 * codes. One header serves both builds: ZELPINE.SPI
 * (32-bit Windows, exports in the Windows API calling convention) and
 * libzelpine.so (Linux, plain C linkage). Integer widths are those of the
 * interface on both; handles and IsSupported's dw are pointer-sized.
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

#pragma pack(push, 1)
/* The 428-byte entry record, packed, numbers little-endian. */
typedef struct fileInfo {
    char method[8];      /* "ZelPine" and a NUL in every record */
    uint32_t position;   /* offset of the entry's stored bytes; GetFile's key */
    uint32_t compsize;   /* number of stored bytes */
    uint32_t filesize;   /* number of bytes GetFile delivers */
    uint32_t timestamp;  /* always 0 */
    char path[200];      /* always the empty string */
    char filename[200];  /* the name the host sees, NUL-terminated */
    uint32_t crc;        /* always 0 */
} fileInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(fileInfo) == 428, "fileInfo is the interface's 428-byte record");
#endif

typedef int32_t(SPI_CALL *SpiProgressCallback)(int32_t nNum, int32_t nDenom, int32_t lData);

typedef int32_t(SPI_CALL *SpiGetPluginInfoFn)(int32_t infono, char *buf, int32_t buflen);
typedef int32_t(SPI_CALL *SpiIsSupportedFn)(const char *filename, uintptr_t dw);
typedef int32_t(SPI_CALL *SpiGetArchiveInfoFn)(const char *buf, int32_t len, uint32_t flag,
                                               SpiHandle *lphInf);
typedef int32_t(SPI_CALL *SpiGetFileInfoFn)(const char *buf, int32_t len, const char *filename,
                                            uint32_t flag, fileInfo *lpInfo);
typedef int32_t(SPI_CALL *SpiGetFileFn)(const char *src, int32_t len, SpiHandle *dest,
                                        uint32_t flag, SpiProgressCallback prgressCallback,
                                        int32_t lData);

#ifdef __cplusplus
extern "C" {
#endif

/* Copies information string infono (0 to 3) into buf; returns its length. */
SPI_EXPORT int32_t SPI_CALL GetPluginInfo(int32_t infono, char *buf, int32_t buflen);
/* 1 when the file at filename is an archive of this kind, else 0; dw is not read. */
SPI_EXPORT int32_t SPI_CALL IsSupported(const char *filename, uintptr_t dw);
/* Hands the host a movable block of the archive's records and a zero record. */
SPI_EXPORT int32_t SPI_CALL GetArchiveInfo(const char *buf, int32_t len, uint32_t flag,
                                           SpiHandle *lphInf);
/* Copies the record of the first entry named filename into *lpInfo. */
SPI_EXPORT int32_t SPI_CALL GetFileInfo(const char *buf, int32_t len, const char *filename,
                                        uint32_t flag, fileInfo *lpInfo);
/* Hands the host a movable block with the bytes of the entry at position len. */
SPI_EXPORT int32_t SPI_CALL GetFile(const char *src, int32_t len, SpiHandle *dest, uint32_t flag,
                                    SpiProgressCallback prgressCallback, int32_t lData);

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
