// Every test program and benchmark links this file whole: before main(), before
// the application object and before any library reads the environment, the
// program's world becomes its own, however it was started (by ctest, by
// scripts/test inside a desktop session, or by hand from a shell):
// - a home in the build's test homes, with the XDG folders under it, never
//   the person's own, and no other running program's;
// - a private runtime folder of the run's own under the temporary folder,
//   made afresh under a name no one can guess, short wherever the build is,
//   as the sockets made in it need, and gone when the run ends (or, after a
//   crash, when the home's next run starts);
// - no session bus, nor accessibility bus: a test that needs one starts its
//   own and names it;
// - no session manager or keyring daemon of the person's;
// - a test program draws offscreen, on no display of the person's, and runs
//   the web engine as CTest or a shell may start it (as root too);
//   a benchmark keeps the platform and display its caller names, or chooses
//   its own, as its figures are taken on them;
// - the sound server scripts/with-sound-server started for the run, or none:
//   never the person's own (nor the one their display names, for a
//   benchmark on it), and none started for it;
// - none of the machine's cameras.
// A program it can't give a world stops at once and says how to run it.
//
// Plain C and POSIX only: it runs before any other static of the program.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in a made world, so a test program a test starts as its child keeps the
// world its parent gave it (a bus of the parent's, a home set apart) as it is.
constexpr const char *worldVariable = "KESTRO_TEST_WORLD";

std::string programName()
{
    char path[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0)
        return "this test";
    path[size] = '\0';
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[noreturn]] void cannotMakeWorld(const std::string &name, const std::string &why)
{
    std::fprintf(stderr, "%s: %s, so it does not run; run it as `ctest --test-dir %s -R '^%s$'`\n", name.c_str(),
                 why.c_str(), KESTRO_TEST_BUILD_DIR, name.c_str());
    std::fflush(stderr);
    ::_exit(2);
}

bool isUnder(const std::string &path, const std::string &folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find("/..") == std::string::npos;
}

// The folders a path is in, made where missing.
bool makeParents(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A folder of the world's: made where missing, a folder (not a link) of this user.
bool makeFolder(const std::string &path, mode_t mode)
{
    if (!makeParents(path))
        return false;
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    struct stat info
    {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 07777) == mode || ::chmod(path.c_str(), mode) == 0;
}

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

void set(const char *name, const std::string &value)
{
    ::setenv(name, value.c_str(), 1);
}

// Qt Multimedia lists cameras through GStreamer, whose video4linux2 and
// libcamera plugins open the machine's own (the person's webcam). The world's
// plugins are the system's, linked one by one, but for those; PipeWire's
// cameras are the person's runtime folder's, which the world no longer names.
bool hideCameras(const std::string &folder)
{
    DIR *system = ::opendir(KESTRO_GST_PLUGINS);
    if (!system)
        return true; // no GStreamer here, no camera through it
    bool made = makeFolder(folder, 0755);
    while (const dirent *entry = made ? ::readdir(system) : nullptr) {
        const std::string file = entry->d_name;
        if (file == "." || file == ".." || file == "libgstvideo4linux2.so" || file == "libgstlibcamera.so")
            continue;
        const std::string link = folder + "/" + file;
        if (::symlink((std::string(KESTRO_GST_PLUGINS) + "/" + file).c_str(), link.c_str()) != 0 && errno != EEXIST)
            made = false;
    }
    ::closedir(system);
    if (!made)
        return false;
    set("GST_PLUGIN_SYSTEM_PATH_1_0", folder);
    for (const char *variable :
         {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"})
        ::unsetenv(variable);
    return true;
}

// A home is held by the one run that locked "<home>.lock" beside it, for as
// long as that run lives: the lock goes with the process, however it ends, so
// a run that crashed holds nothing. Never closed, and not handed to the
// programs a run starts (a server a test left behind holds no home).
int heldHome = -1;

// The first home no other running program holds: the one asked for, else the
// same name numbered from 2 ("test-homes/tst_x-2"). Two runs of one program at
// once (two CTest runs in one build, or one by hand beside the suite) each
// have their own, and a later run takes the first again once it is free.
std::string takeHome(const std::string &name, const std::string &asked)
{
    if (!makeParents(asked))
        cannotMakeWorld(name, "it can't make the folder of its home " + asked + " (" + std::strerror(errno) + ")");
    for (int number = 1; number <= 64; ++number) {
        const std::string home = number == 1 ? asked : asked + "-" + std::to_string(number);
        const std::string lock = home + ".lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            cannotMakeWorld(name, "it can't open " + lock + " (" + std::strerror(errno) + ")");
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            heldHome = fd;
            if (number > 1)
                std::fprintf(stderr, "%s: %s is another run's; this run's home is %s\n", name.c_str(), asked.c_str(),
                             home.c_str());
            return home;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            cannotMakeWorld(name, "it can't lock " + lock + " (" + std::strerror(error) + ")");
    }
    cannotMakeWorld(name, "64 runs of it hold every home it could take beside " + asked);
}

std::string valueOf(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The runtime folder holds every socket a test makes (its session bus's, the
// camera's, the single instance's, the keyring's), and a socket's path holds
// 107 characters, of which dbus-daemon takes 99. Under the build's test homes
// it would be as long as the checkout's path allows; under the temporary
// folder it keeps to this, wherever the build is. The deepest socket in it
// lies 40 characters in ("/ai.brightloom.kestro.camera/camera.sock").
constexpr std::size_t runtimeLimit = 56;
constexpr const char *runtimeTemplate = "/kestro-run-XXXXXX";

// The temporary folder the runtime folder goes in: TMPDIR unless that is unset,
// relative or too deep for the sockets, then /tmp.
std::string temporaryFolder()
{
    std::string temporary = valueOf("TMPDIR");
    while (temporary.size() > 1 && temporary.back() == '/')
        temporary.pop_back();
    if (temporary.empty() || temporary[0] != '/' || temporary.size() + std::strlen(runtimeTemplate) > runtimeLimit)
        temporary = "/tmp";
    return temporary;
}

// A file a daemon of the run removes as it ends (its socket) may be gone by
// the time it is reached.
bool removed(const char *path, int kind)
{
    return (kind == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 || errno == ENOENT;
}

// At exit, all that can go goes.
int removeAll(const char *path, const struct stat *, int kind, struct FTW *)
{
    removed(path, kind);
    return 0;
}

// Where a run writes the name of the runtime folder it made, beside its
// home's lock, so the next run of the home removes what a crashed run left.
std::string runtimeRecordOf(const std::string &home)
{
    return home + ".runtime";
}

// The runtime folder a crashed run of this home left, removed. Only a folder of
// this user's, of a runtime folder's name and not reached through a link: the
// temporary folder is everyone's, and what stands there now may not be the
// run's any more.
void removeLeftRuntime(const std::string &record)
{
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    char path[PATH_MAX] = "";
    const ssize_t size = ::read(fd, path, sizeof path - 1);
    ::close(fd);
    ::unlink(record.c_str());
    if (size <= 0)
        return;
    path[size] = '\0';
    const char *slash = std::strrchr(path, '/');
    struct stat info
    {};
    if (path[0] != '/' || !slash || std::strncmp(slash + 1, "kestro-run-", 11) != 0 || std::strstr(path, "/..") ||
        ::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return;
    ::nftw(path, removeAll, 16, FTW_DEPTH | FTW_PHYS);
}

// The run's runtime folder: made afresh under a name no one can guess
// (mkdtemp), so no other user can take it first and keep the tests from
// starting. mkdtemp makes it this user's alone (0700), and makes it new: never
// a link, nor a folder someone left there.
bool makeRuntime(const std::string &temporary, std::string &path, std::string &why)
{
    std::string name = temporary + runtimeTemplate;
    if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), 0700) != 0) {
        why = std::strerror(errno);
        path = temporary + runtimeTemplate;
        return false;
    }
    path = name;
    return true;
}

// Removed at exit by the run that made it, not by a process forked from it
// that exits (a child a test forks and ends with exit()). Plain characters: a
// string's destructor, registered after the world is made, would run first.
char madeRuntime[PATH_MAX] = "";
char runtimeRecord[PATH_MAX] = "";
pid_t runtimeMaker = 0;

void removeRuntime()
{
    if (!madeRuntime[0] || ::getpid() != runtimeMaker)
        return;
    ::nftw(madeRuntime, removeAll, 16, FTW_DEPTH | FTW_PHYS);
    if (::access(madeRuntime, F_OK) != 0)
        ::unlink(runtimeRecord);
}

#ifdef KESTRO_BENCH_WORLD
constexpr bool inBenchmark = true;
#else
constexpr bool inBenchmark = false;
#endif

// The display is reached with the person's home and runtime folder, which the
// world replaces: an X server's cookie is in ~/.Xauthority unless named, and a
// Wayland socket's name is relative to the runtime folder.
void keepTheCallersDisplay(const std::string &personHome, const std::string &personRuntime)
{
    const std::string xauthority = personHome + "/.Xauthority";
    if (!valueOf("DISPLAY").empty() && valueOf("XAUTHORITY").empty() && !personHome.empty() &&
        ::access(xauthority.c_str(), R_OK) == 0)
        set("XAUTHORITY", xauthority);
    const std::string wayland = valueOf("WAYLAND_DISPLAY");
    if (!wayland.empty() && wayland[0] != '/' && !personRuntime.empty())
        set("WAYLAND_DISPLAY", personRuntime + "/" + wayland);
}

void makeWorld()
{
    const std::string homes = KESTRO_TEST_HOMES;
    const char *made = std::getenv(worldVariable);
    const char *given = std::getenv("KESTRO_TEST_HOME");
    if (made && given && std::strcmp(made, given) == 0 && isUnder(made, homes))
        return;

    const std::string name = programName();
    const std::string personHome = valueOf("HOME");
    const std::string personRuntime = valueOf("XDG_RUNTIME_DIR");
    // CTest names the home (two tests may share a program, each with a home of
    // its own); by hand it is the program's. Another run may hold it.
    const std::string home = takeHome(name, given && isUnder(given, homes) ? std::string(given) : homes + "/" + name);
    for (const std::string &folder :
         {home, home + "/.config", home + "/.local/share", home + "/.local/state", home + "/.cache"}) {
        if (!makeFolder(folder, 0755))
            cannotMakeWorld(name, "it can't make its home at " + folder + " (" + std::strerror(errno) + ")");
    }
    const std::string record = runtimeRecordOf(home);
    removeLeftRuntime(record);
    std::string runtime;
    std::string why;
    if (!makeRuntime(temporaryFolder(), runtime, why))
        cannotMakeWorld(name, "it can't make its private runtime folder " + runtime + ": " + why);
    std::snprintf(madeRuntime, sizeof madeRuntime, "%s", runtime.c_str());
    std::snprintf(runtimeRecord, sizeof runtimeRecord, "%s", record.c_str());
    runtimeMaker = ::getpid();
    std::atexit(removeRuntime);
    if (!writeFile(record, runtime)) {
        removeRuntime();
        cannotMakeWorld(name, "it can't write " + record);
    }

    set("HOME", home);
    set("XDG_CONFIG_HOME", home + "/.config");
    set("XDG_DATA_HOME", home + "/.local/share");
    set("XDG_STATE_HOME", home + "/.local/state");
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_RUNTIME_DIR", runtime);
    set("KESTRO_TEST_HOME", home);
    // Qt's messages on the program's output, also where Qt is built to send
    // them to the system's journal.
    set("QT_FORCE_STDERR_LOGGING", "1");

    if (inBenchmark) {
        keepTheCallersDisplay(personHome, personRuntime);
    } else {
        set("QT_QPA_PLATFORM", "offscreen");
        for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            ::unsetenv(variable);
        // The web engine refuses to start as root with its sandbox on, and
        // the test machines run the tests as root.
        set("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    // No session bus: an address no library can reach (none falls back to
    // another, as it would for an unset one). The person's session manager
    // and keyring daemon go with it.
    // The accessibility bus goes too: Qt's bridge takes the one it names before
    // it asks the session bus, and under xcb it would reach the person's.
    set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    for (const char *variable : {"DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "AT_SPI_BUS_ADDRESS",
                                 "SESSION_MANAGER", "GNOME_KEYRING_CONTROL"})
        ::unsetenv(variable);

    // The sound server scripts/with-sound-server started names itself; any
    // other is the person's. Without it the client's configuration, read from
    // here alone, names a server that isn't there and starts none, so neither
    // the person's default server nor a new one on their devices is reached.
    for (const char *variable :
         {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_COOKIE", "PULSE_SINK", "PULSE_SOURCE"})
        ::unsetenv(variable);
    const std::string noServer = "unix:" + runtime + "/no-sound-server";
    const char *sound = std::getenv("KESTRO_TEST_SOUND_SERVER");
    if (sound && *sound)
        set("PULSE_SERVER", sound);
    else if (inBenchmark)
        // A benchmark keeps the caller's display, and in an SSH session
        // libpulse takes the server named on that display's root window over
        // the client configuration's; only PULSE_SERVER comes before it.
        set("PULSE_SERVER", noServer);
    const std::string clientConfig = runtime + "/pulse-client.conf";
    if (!writeFile(clientConfig, "autospawn = no\ndefault-server = " + noServer + "\n"))
        cannotMakeWorld(name, "it can't write " + clientConfig);
    set("PULSE_CLIENTCONFIG", clientConfig);

    if (!hideCameras(home + "/gstreamer-plugins"))
        cannotMakeWorld(name, "it can't make its own GStreamer plugin folder");

    set(worldVariable, home);
}

// Before every other static of the program (they run at the default priority).
__attribute__((constructor(101))) void makeWorldBeforeMain()
{
    makeWorld();
}

} // namespace
