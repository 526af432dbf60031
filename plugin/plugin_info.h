// The plug-in's information strings and the module's identity, shared by the
// exports and the version resource.
#pragma once

#define ZELPINE_VERSION_NUMBERS 0, 2, 0, 2
#define ZELPINE_VERSION_TEXT "0, 2, 0, 2"
// 64-bit hosts look for the interface's 64-bit plug-ins under .sph.
#if defined(_WIN64)
#define ZELPINE_MODULE_FILE_NAME "ZELPINE.SPH"
#else
#define ZELPINE_MODULE_FILE_NAME "ZELPINE.SPI"
#endif
#define ZELPINE_PRODUCT_NAME "ZelPine"
#define ZELPINE_TYPE_NAME "VELDORIN Archive"
#define ZELPINE_AUTHOR_NOTICE "Copyright (C) 2026 the ZelPine developers"
#define ZELPINE_DESCRIPTION "VELDORIN Archive Extractor " ZELPINE_AUTHOR_NOTICE
