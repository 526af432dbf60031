// zelpine-mount: an archive as a read-only folder, through FUSE.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tools/mount/held_archive.h"
#include "tools/mount/mount_filesystem.h"
#include "tools/mount/mount_files.h"
#include "tools/mount/mount_tree.h"
#include "tools/mount/mount_views.h"
#include "roundtrip/pictures/indexed_picture.h"
#include "roundtrip/exit_statuses.h"
#include "tools/version.h"

namespace {

void PrintHelp(std::FILE *out)
{
    // The defaults come from the constants the parsing starts with. Their order after the text
    // must follow the conversions in it: the cache's %zu first, the pixels' %llu second.
    std::fprintf(out,
                 "usage: zelpine-mount [OPTIONS] ARCHIVE MOUNTPOINT\n"
                 "\n"
                 "Shows the archive as a read-only folder at MOUNTPOINT (an empty folder)\n"
                 "until it is unmounted with: fusermount3 -u MOUNTPOINT\n"
                 "\n"
                 "By default the archive's own tree, as zelpine-pack unpack writes it: its\n"
                 "folders, every entry under the same safe name, pictures as 8-bit PNG.\n"
                 "\n"
                 "  --bmp              pictures as the BMP files the plug-in delivers\n"
                 "  --flat             what a viewer sees through the plug-in: one folder of\n"
                 "                     the names it lists, pictures as the BMP files it\n"
                 "                     delivers; what it cannot deliver is left out\n"
                 "  --codepage N       the code page of the archive's names: 932 (the default)\n"
                 "                     or 1252\n"
                 "  --cache MIB        hold up to MIB mebibytes of pictures (default %zu):\n"
                 "                     those kept once made and those being made or read;\n"
                 "                     only one picture per thread at work goes beyond it.\n"
                 "                     A picture's size, once known, is kept in any case\n"
                 "  --max-pixels N     make pictures of up to N pixels (default %llu); a\n"
                 "                     larger one shows its stored bytes under its stored name\n"
                 "  --log FILE         append the messages to FILE, one line each with the\n"
                 "                     time: those after the mount has detached (the archive\n"
                 "                     changed, memory ran out) reach no terminal\n"
                 "  -f                 stay in the foreground (by default it detaches once\n"
                 "                     mounted)\n"
                 "  -s                 answer on one thread (by default on several)\n"
                 "  -d                 print every request (implies -f)\n"
                 "  -o OPTION[,...]    mount options, passed to libfuse (see mount.fuse3(8)),\n"
                 "                     e.g. -o allow_other\n"
                 "  -h, --help         this text\n"
                 "  -V, --version      the version\n"
                 "\n"
                 "Exit status: 0 mounted (with -f: mounted, and then unmounted); 1 the\n"
                 "archive cannot be read or is not an archive of this kind; 2 wrong command\n"
                 "line; 3 the mount point is missing, not a folder or not empty; 4 FUSE is\n"
                 "missing or the mount failed.\n"
                 "If the archive changes, is replaced or removed while mounted, every read\n"
                 "fails with EIO and a message says so (in the --log file once detached,\n"
                 "and in the system log).\n",
                 kDefaultPictureCacheMiB, static_cast<unsigned long long>(kDefaultMaxPixels));
}

// What fuse_opt_parse fills in: the strings directly, through the offsets in kOptions, the rest
// through TakeOption. A string still null afterwards means that its option was not given.
struct CommandLine {
    // These two point at the arguments themselves, not at copies, so unlike the strings below they
    // are not freed.
    const char *archive = nullptr;
    const char *mountPoint = nullptr;
    bool extraArgument = false;
    bool flat = false;
    bool bitmaps = false;
    bool help = false;
    bool version = false;
    // Copies fuse_opt_parse makes, freed here.
    char *codePage = nullptr;
    char *cache = nullptr;
    char *maxPixels = nullptr;
    char *log = nullptr;

    // Has to be spelled out: declaring the copy constructor, even as deleted, takes the implicit
    // default one away.
    CommandLine() = default;
    ~CommandLine()
    {
        std::free(codePage);
        std::free(cache);
        std::free(maxPixels);
        std::free(log);
    }
    // A copy would free the same strings a second time.
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;
};

// libfuse's own keys, such as FUSE_OPT_KEY_NONOPT, are negative; counting up from 0 keeps clear of
// them.
enum OptionKey { kFlat, kBitmaps, kHelp, kVersion };

// The FUSE_OPT_KEY entries reach TakeOption with their key. The %s entries do not: libfuse stores
// a copy of the value at the offset, so --cache=64 leaves "64" in cache, and the field there must
// be a char pointer. Each comes twice, to take the value after an equals sign or as the next
// argument. Options without an entry, such as -f, go to TakeOption's default case.
const fuse_opt kOptions[] = {
    FUSE_OPT_KEY("--flat", kFlat),
    FUSE_OPT_KEY("--bmp", kBitmaps),
    FUSE_OPT_KEY("-h", kHelp),
    FUSE_OPT_KEY("--help", kHelp),
    FUSE_OPT_KEY("-V", kVersion),
    FUSE_OPT_KEY("--version", kVersion),
    {"--codepage=%s", offsetof(CommandLine, codePage), 0},
    {"--codepage %s", offsetof(CommandLine, codePage), 0},
    {"--cache=%s", offsetof(CommandLine, cache), 0},
    {"--cache %s", offsetof(CommandLine, cache), 0},
    {"--max-pixels=%s", offsetof(CommandLine, maxPixels), 0},
    {"--max-pixels %s", offsetof(CommandLine, maxPixels), 0},
    {"--log=%s", offsetof(CommandLine, log), 0},
    {"--log %s", offsetof(CommandLine, log), 0},
    FUSE_OPT_END,
};

// Returning 0 drops the argument from the list, 1 keeps it for the libfuse calls that follow in
// Run.
int TakeOption(void *data, const char *argument, int key, fuse_args *)
{
    auto *line = static_cast<CommandLine *>(data);
    switch (key) {
    case kFlat: line->flat = true; return 0;
    case kBitmaps: line->bitmaps = true; return 0;
    case kHelp: line->help = true; return 0;
    case kVersion: line->version = true; return 0;
    // Both paths are taken out of the list, so libfuse sees no mount point of its own. A third one
    // is only noted, not refused here, so that --help and --version still work beside it.
    case FUSE_OPT_KEY_NONOPT:
        if (line->archive == nullptr)
            line->archive = argument;
        else if (line->mountPoint == nullptr)
            line->mountPoint = argument;
        else
            line->extraArgument = true;
        return 0;
    default: return 1;  // libfuse's
    }
}

// Returns the exit status, so that a caller can report and leave in one statement. It writes to
// standard error only: unlike ReportMountProblem's messages, these do not reach the log file.
int WrongCommandLine(const std::string &message)
{
    std::fprintf(stderr, "zelpine-mount: %s\nusage: zelpine-mount [OPTIONS] ARCHIVE MOUNTPOINT (--help says more)\n",
                 message.c_str());
    return kExitUsage;
}

// 0 when the mount point is an empty folder; otherwise the message.
bool CheckMountPoint(const char *path, std::string *problem)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        *problem = errno == ENOENT ? std::string("mount point ") + path + " does not exist: make an empty folder there"
                                   : std::string("mount point ") + path + ": " + std::strerror(errno);
        return false;
    }
    // stat follows symbolic links, so a link to a folder passes this test.
    if (!S_ISDIR(status.st_mode)) {
        *problem = std::string("mount point ") + path + " is not a folder";
        return false;
    }
    DIR *folder = opendir(path);
    if (folder == nullptr) {
        *problem = std::string("mount point ") + path + ": " + std::strerror(errno);
        return false;
    }
    bool empty = true;
    // "." and ".." are listed even in an empty folder, so they do not count.
    while (const dirent *entry = readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    closedir(folder);
    if (!empty)
        *problem = std::string("mount point ") + path + " is not empty: mount on an empty folder";
    return empty;
}

// Null means the option was not given: *page keeps the default the caller put there.
// ParseMebibytes and ParsePixels treat null the same way.
bool ParseCodePage(const char *text, CodePage *page)
{
    if (text == nullptr)
        return true;
    if (std::strcmp(text, "932") == 0)
        *page = CodePage::Japanese;
    else if (std::strcmp(text, "1252") == 0)
        *page = CodePage::Western;
    else
        return false;
    return true;
}

bool ParseMebibytes(const char *text, size_t *bytes)
{
    if (text == nullptr)
        return true;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull reports overflow through errno, stops at the first character it cannot use ("64M"
    // leaves "M") and turns "-1" into a huge number instead of refusing it, hence the look at the
    // sign. The last bound keeps the shift below from losing bits: 64 becomes 67108864 bytes. 0 is
    // accepted.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > (SIZE_MAX >> 20))
        return false;
    *bytes = static_cast<size_t>(value) << 20;
    return true;
}

bool ParsePixels(const char *text, uint64_t *pixels)
{
    if (text == nullptr)
        return true;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The same tests as for mebibytes, except that 0 is refused and no bound is needed, as the
    // number is not shifted.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0)
        return false;
    *pixels = value;
    return true;
}

// The options every mount gets: read-only, named after the archive, the
// archive's permissions enforced by the kernel.
bool AddMountOptions(fuse_args *args, const std::string &archive)
{
    char *named = nullptr;
    const std::string fsname = "fsname=" + archive;
    // Escaping keeps a comma in the archive's path from ending the option: /a,b is passed as
    // /a\,b. The string is allocated by libfuse and freed here once it has been copied into
    // options.
    if (fuse_opt_add_opt_escaped(&named, fsname.c_str()) != 0)
        return false;
    const std::string options = std::string("-oro,default_permissions,subtype=zelpine,") + named;
    std::free(named);
    return fuse_opt_add_arg(args, options.c_str()) == 0;
}

// Answers requests until the file system is unmounted or a signal ends the session. The result is
// negative on failure, which is what Run looks for.
int Serve(fuse_session *session, const fuse_cmdline_opts &options)
{
    if (options.singlethread)
        return fuse_session_loop(session);
    fuse_loop_config *config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(options.clone_fd));
    // Only what -o asked for: libfuse's defaults otherwise.
    if (options.max_idle_threads != UINT_MAX)
        fuse_loop_cfg_set_idle_threads(config, options.max_idle_threads);
    if (options.max_threads != UINT_MAX)
        fuse_loop_cfg_set_max_threads(config, options.max_threads);
    // Requests now run on several threads at once, so what the operations share through the
    // MountedView must stand concurrent use.
    const int result = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    return result;
}

// The arguments libfuse is left with, freed on every way out.
struct FuseArguments {
    fuse_args args;
    // At first args refers to main's own argv and is marked as not allocated. fuse_opt_free_args
    // frees only a list that libfuse has since put in its place, so the destructor is right in
    // both states.
    FuseArguments(int argc, char **argv) : args(FUSE_ARGS_INIT(argc, argv)) {}
    ~FuseArguments() { fuse_opt_free_args(&args); }
    // A copy would free the same list twice.
    FuseArguments(const FuseArguments &) = delete;
    FuseArguments &operator=(const FuseArguments &) = delete;
};

// Takes a mount from the command line to its end. The command line and the mount point are checked
// before the archive is read, so mistakes there are told without that wait, and the first failure
// decides the exit status. The archive, files, tree and helpers live on this stack; the session,
// whose operations point at them, is destroyed before they go.
int Run(int argc, char **argv)
{
    FuseArguments arguments(argc, argv);
    fuse_args &args = arguments.args;
    CommandLine line;
    // Takes out this program's options and both paths; what is left in args is for
    // fuse_parse_cmdline and fuse_session_new.
    if (fuse_opt_parse(&args, &line, kOptions, TakeOption) != 0)
        return WrongCommandLine("cannot read the command line");
    // Asked before the paths are checked, so that --help alone is a complete command line.
    if (line.help) {
        PrintHelp(stdout);
        return kExitSuccess;
    }
    if (line.version) {
        std::printf("zelpine-mount %s\n", ZELPINE_TOOLS_VERSION);
        return kExitSuccess;
    }
    // The defaults, which the parsers below overwrite only when the option was given.
    CodePage page = CodePage::Japanese;
    size_t cacheBudget = kDefaultPictureCacheMiB << 20;
    if (line.archive == nullptr || line.mountPoint == nullptr)
        return WrongCommandLine("an archive and a mount point are needed");
    if (line.extraArgument)
        return WrongCommandLine("one archive and one mount point only");
    if (line.flat && line.bitmaps)
        return WrongCommandLine("--flat shows BMP files already: --bmp is for the tree");
    // The parsers fail only on text that was given, so the message never appends a null pointer;
    // the same holds for the two below.
    if (!ParseCodePage(line.codePage, &page))
        return WrongCommandLine(std::string("--codepage takes 932 or 1252, not ") + line.codePage);
    if (!ParseMebibytes(line.cache, &cacheBudget))
        return WrongCommandLine(std::string("--cache takes a number of mebibytes, not ") + line.cache);
    uint64_t maxPixels = kDefaultMaxPixels;
    if (!ParsePixels(line.maxPixels, &maxPixels))
        return WrongCommandLine(std::string("--max-pixels takes a number of pixels above 0, not ") + line.maxPixels);
    std::string logProblem;
    // Opened before fuse_daemonize, which makes / the working folder: a relative FILE is still
    // found from where the command was run. The messages below already go into it.
    if (line.log != nullptr && !OpenMountLog(line.log, &logProblem))
        return WrongCommandLine(std::string("cannot open the log ") + line.log + ": " + logProblem);
    fuse_cmdline_opts options{};
    // Takes -f, -s, -d and the thread options out of args into options; the mount options stay for
    // fuse_session_new.
    if (fuse_parse_cmdline(&args, &options) != 0)
        return WrongCommandLine("wrong libfuse options");
    std::free(options.mountpoint);  // none is given to libfuse: ours is checked here

    std::string problem;
    if (!CheckMountPoint(line.mountPoint, &problem)) {
        ReportMountProblem(problem);
        return kExitMountPointFailure;
    }
    std::string reason;
    // Declared before files and watch, which keep its address, so that it is destroyed after them.
    HeldArchive archive = HeldArchive::Open(line.archive, &reason);
    if (!archive.IsOpen()) {
        ReportMountProblem(std::string("cannot open ") + line.archive + ": " + reason);
        return kExitArchiveFailure;
    }
    ArchiveView read;
    ViewFailure failure;
    // Either way read holds the same kinds of things, so the steps below do not depend on the
    // view. line.bitmaps matters only to the tree, as --flat with --bmp was refused above.
    if (!(line.flat ? ReadFlatView(archive, page, maxPixels, &read, &failure)
                    : ReadTreeView(archive, page, line.bitmaps, maxPixels, &read, &failure))) {
        ReportMountProblem(std::string(line.archive) + ": " + failure.reason);
        return kExitArchiveFailure;
    }
    // Notes are told but do not stop the mount. It has not detached yet, so they still reach the
    // terminal.
    for (const std::string &note : read.notes)
        ReportMountProblem(std::string(line.archive) + ": " + note);
    // The labels must come from the same view as the contents, whose labelAt counts from the start
    // of that very pool.
    MountFiles files(&archive, std::move(read.contents), std::move(read.labels), cacheBudget, MakeUnpackPng);
    MountTree tree;
    if (!BuildMountTree(read.files, &tree, &problem)) {
        ReportMountProblem(std::string(line.archive) + ": " + problem);
        return kExitArchiveFailure;
    }
    read.files = {};  // the tree holds what is needed of them
    read.notes = {};
    malloc_trim(0);   // what reading the directory took goes back to the system

    // Tests only that the device exists; lacking permission to use it shows up when mounting.
    // Without this test a missing device would be told in libfuse's words alone.
    if (access("/dev/fuse", F_OK) != 0) {
        ReportMountProblem("FUSE is not available here: /dev/fuse is missing. Install the fuse3 package "
                           "(apt install fuse3) and load the kernel's fuse module (modprobe fuse); in a "
                           "container, give it the device /dev/fuse");
        return kExitNoFuse;
    }
    if (!AddMountOptions(&args, archive.Path()))
        return WrongCommandLine("cannot add the mount options");
    // Neither helper has been started yet: the init operation starts them once the session runs.
    // Threads started here would be lost when fuse_daemonize forks. watch uses a lock inside
    // prefetch, so prefetch is declared first and destroyed last.
    FolderPrefetch prefetch(&tree, &files);
    ArchiveWatch watch(&archive, &tree, &prefetch.HandOverLock());
    // The session is null at first because fuse_session_new needs the view's address before there
    // is a session. It is filled in right after, before the loop can call an operation that uses
    // it.
    MountedView view{&tree, &files, archive.Status(), nullptr, &prefetch, &watch};
    fuse_session *session = fuse_session_new(&args, &MountOperations(), sizeof(fuse_lowlevel_ops), &view);
    view.session = session;
    if (session == nullptr)
        return WrongCommandLine("libfuse refused the options");
    int status = kExitSuccess;
    // With these handlers an interrupt or a termination signal ends the loop instead of the
    // process, so the unmounting below still takes place.
    if (fuse_set_signal_handlers(session) != 0) {
        status = kExitNoFuse;
    } else {
        // Mounting comes before detaching, so a failure still reaches the terminal and the exit
        // status.
        if (fuse_session_mount(session, line.mountPoint) != 0) {
            ReportMountProblem(std::string("cannot mount at ") + line.mountPoint +
                               " (libfuse's reason above). Mounting needs the fuse3 package (fusermount3) "
                               "and /dev/fuse; as another user than root, also permission to use them");
            status = kExitNoFuse;
        } else {
            // Unless in the foreground, this forks: the parent exits with 0, the mount being in
            // place by then, and all that follows runs in the child. Standard error leads nowhere
            // there, hence the system log from the next line on.
            fuse_daemonize(options.foreground);
            ReportToSystemLog(!options.foreground);
            // A positive result is the signal that ended the loop, which counts as an ordinary
            // end.
            if (Serve(session, options) < 0)
                status = kExitNoFuse;
            // The threads of both helpers were given the session when they started, so they are
            // stopped before it is unmounted and destroyed.
            watch.Stop();
            prefetch.Stop();
            fuse_session_unmount(session);
        }
        // The handlers act on the session, so they go before it is destroyed. Each level here
        // undoes only what succeeded: a failed mount skips the unmounting but comes through this
        // line.
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Buffers of a mebibyte and more (pictures, batches) go back to the
    // system when freed. glibc's threshold would otherwise rise to their
    // size after the first is freed, and each thread's heap keep what it
    // held: tens of MiB more at the peak. Free memory at a heap's top is
    // kept up to 8 MiB, so that smaller buffers freed and taken again in
    // turn do not fault their pages in each time.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Both limits are set before Run takes memory or starts a thread, so they hold for every
    // buffer it uses.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        // Memory running out while a request is answered is caught for that request by Guarded and
        // does not come here; this is for Run's own steps.
        ReportMountProblem("out of memory reading the archive");
        return kExitArchiveFailure;
    }
}
