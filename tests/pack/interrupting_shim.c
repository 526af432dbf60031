/* Loaded into zelpine-pack by LD_PRELOAD for the interruption checks of
 * unpack_checks.py: the Nth time the program finishes a file under its
 * final name (gives a temporary file that name with linkat or rename, or
 * closes a file it created under its own name with O_CREAT | O_EXCL, as
 * in a staging folder), the signal ZELPINE_TEST_SIGNAL is raised in that
 * thread first, as if the user had pressed Ctrl-C right then; the signal
 * is thread-directed, so its handler has run before the call goes on, and
 * the check does not depend on timing. With ZELPINE_TEST_NO_TMPFILE set,
 * unnamed temporary files are refused, so that named ones are used; with
 * ZELPINE_TEST_NO_EMPTY_PATH set, an unnamed file cannot be linked by its
 * descriptor alone (as before Linux 6.10), so that it goes through /proc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static atomic_int published;

/* The descriptors of files created under their own name (not a temporary
 * ".%zp-" one), which count when they are closed. */
enum { kTracked = 4096 };
static atomic_bool createdInPlace[kTracked];

static void MaybeInterrupt(void)
{
    const char *at = getenv("ZELPINE_TEST_INTERRUPT_AT");
    const char *signal = getenv("ZELPINE_TEST_SIGNAL");
    if (at == NULL || signal == NULL)
        return;
    if (atomic_fetch_add(&published, 1) + 1 == atoi(at))
        raise(atoi(signal));
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    static int (*real)(int, const char *, int, const char *, int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "linkat");
    if ((flags & AT_EMPTY_PATH) != 0 && getenv("ZELPINE_TEST_NO_EMPTY_PATH") != NULL) {
        errno = ENOENT;
        return -1;
    }
    MaybeInterrupt();
    return real(fromFolder, from, toFolder, to, flags);
}

int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "rename");
    MaybeInterrupt();
    return real(from, to);
}

/* open and open64 take no folder (inFolder 0), openat and openat64 do. */
static int OpenThrough(const char *name, int inFolder, int folder, const char *path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("ZELPINE_TEST_NO_TMPFILE") != NULL) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int descriptor;
    if (!inFolder) {
        int (*real)(const char *, int, ...);
        *(void **)&real = dlsym(RTLD_NEXT, name);
        descriptor = real(path, flags, mode);
    } else {
        int (*real)(int, const char *, int, ...);
        *(void **)&real = dlsym(RTLD_NEXT, name);
        descriptor = real(folder, path, flags, mode);
    }
    const char *slash = strrchr(path, '/');
    const char *base = slash != NULL ? slash + 1 : path;
    if (descriptor >= 0 && descriptor < kTracked && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
        strncmp(base, ".%zp-", 5) != 0)
        atomic_store(&createdInPlace[descriptor], 1);
    return descriptor;
}

int close(int descriptor)
{
    static int (*real)(int);
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "close");
    if (descriptor >= 0 && descriptor < kTracked && atomic_exchange(&createdInPlace[descriptor], 0))
        MaybeInterrupt();
    return real(descriptor);
}

/* The mode is there when the flags create a file. */
#define MODE_OF(flags, rest) \
    (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0)

int open(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = MODE_OF(flags, rest);
    va_end(rest);
    return OpenThrough("open", 0, AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = MODE_OF(flags, rest);
    va_end(rest);
    return OpenThrough("open64", 0, AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = MODE_OF(flags, rest);
    va_end(rest);
    return OpenThrough("openat", 1, folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = MODE_OF(flags, rest);
    va_end(rest);
    return OpenThrough("openat64", 1, folder, path, flags, mode);
}
