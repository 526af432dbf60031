/*
 * The result codes of the module: what every operation of the archive layer,
 * the image conversion and the three archive exports return. No export
 * returns any other value. Plain C, since the host's header includes it.
 */
#ifndef ZELPINE_BASE_RESULT_CODES_H
#define ZELPINE_BASE_RESULT_CODES_H

#define SPI_SUCCESS 0
#define SPI_NO_FUNCTION (-1)     /* a mode the module does not provide */
#define SPI_UNKNOWN_FORMAT 2     /* not an archive of this kind, or no such entry */
#define SPI_NO_MEMORY 4          /* a block cannot be allocated or locked */
#define SPI_FILE_READ_ERROR 6    /* the archive file cannot be read as needed */

#endif /* ZELPINE_BASE_RESULT_CODES_H */
