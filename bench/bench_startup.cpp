// Start-up cost of the window against CuteCom (a Qt serial terminal of the
// same kind) and against a bare Qt window, each the real program started on
// a private Xvfb server: time from fork to its top-level window mapped, time
// until it stops using the processor after that (settled), processor time
// over its whole life, its resident memory once settled (VmRSS of the
// program itself from /proc/PID/status, with its anonymous, file-backed and
// shared parts: the shared part is mostly the window's picture shared with
// the X server, so it follows the window's size, printed too), and its peak resident
// memory over its whole life, closing included (from wait4). The programs
// run alternately, several times each, after one unmeasured start each (font
// caches); the window is then closed the way a window manager closes it
// (WM_DELETE_WINDOW). Ratios are against CuteCom.
// Everything runs three times: as installed; like for like with
// QT_XCB_GL_INTEGRATION=none for every program (CuteCom's Qt loads the GLX
// integration, which the window never needs); and like for like with every
// window also brought to the same size through the X server as soon as it is
// mapped (the picture shared with the X server grows with the window's area,
// and the window opens larger than CuteCom's), reported side by side.
#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Runs = 10;
constexpr int MapLimitMs = 30000;
constexpr int SettleQuietMs = 300; // no processor time used for this long
constexpr int SettleLimitMs = 5000;
constexpr int ExitLimitMs = 10000;

double nowMs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// utime + stime of a running process, in clock ticks, or -1.
long cpuTicks(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // Fields after the command name (which may hold blanks) start past ')'.
    const char *p = std::strrchr(buffer, ')');
    if (!p)
        return -1;
    long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

// A private X server for the runs.
class Xvfb
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char number[16] = {};
        size_t got = 0;
        pollfd p { fds[0], POLLIN, 0 };
        while (got < sizeof number - 1 && ::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0)
                break;
            got += size_t(n);
            if (std::strchr(number, '\n'))
                break;
        }
        ::close(fds[0]);
        if (!std::strchr(number, '\n'))
            return false;
        display = ":" + std::string(number, std::strcspn(number, "\n"));
        return true;
    }
    ~Xvfb()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string display;

private:
    pid_t pid = -1;
};

// Watches the X server for top-level windows being mapped, and closes them.
class MapWatch
{
public:
    explicit MapWatch(const std::string &display)
    {
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        pidAtom = atom("_NET_WM_PID");
        protocolsAtom = atom("WM_PROTOCOLS");
        deleteAtom = atom("WM_DELETE_WINDOW");
        xcb_flush(connection);
        ok = true;
    }
    ~MapWatch()
    {
        xcb_disconnect(connection);
    }
    bool isValid() const { return ok; }

    // Waits for a window of pid to be mapped; returns it, or 0 when pid
    // ended or limitMs passed.
    xcb_window_t waitForMapped(pid_t pid, double limitMs)
    {
        const double until = nowMs() + limitMs;
        while (nowMs() < until) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                xcb_window_t mapped = 0;
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    mapped = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                std::free(event);
                if (mapped && windowPid(mapped) == pid)
                    return mapped;
            }
            siginfo_t info {};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
                return 0; // it ended without a window
            pollfd p { xcb_get_file_descriptor(connection), POLLIN, 0 };
            ::poll(&p, 1, 5);
        }
        return 0;
    }

    // The window's size, as the program mapped it.
    void sizeOf(xcb_window_t window, int *width, int *height)
    {
        xcb_get_geometry_reply_t *reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        *width = reply ? reply->width : 0;
        *height = reply ? reply->height : 0;
        std::free(reply);
    }

    // Resizes the window as a window manager would, and waits until the X
    // server has done it.
    void resize(xcb_window_t window, int width, int height)
    {
        const uint32_t values[] = { uint32_t(width), uint32_t(height) };
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocolsAtom;
        message.data.data32[0] = deleteAtom;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                  nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    }
    pid_t windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t pidAtom = 0, protocolsAtom = 0, deleteAtom = 0;
    bool ok = false;
};

struct Program
{
    const char *name;
    std::vector<std::string> argv;
};

struct Sample
{
    bool ok = false;
    double mappedMs = 0, settledMs = 0, cpuMs = 0, peakMiB = 0;
    // From /proc/PID/status once settled.
    double rssMiB = 0, anonMiB = 0, fileMiB = 0, shmemMiB = 0;
    int width = 0, height = 0;
};

// The resident memory lines of a running process's status, in MiB.
void readResident(pid_t pid, Sample &s)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        long kib = 0;
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
            s.rssMiB = kib / 1024.0;
        else if (std::sscanf(line, "RssAnon: %ld", &kib) == 1)
            s.anonMiB = kib / 1024.0;
        else if (std::sscanf(line, "RssFile: %ld", &kib) == 1)
            s.fileMiB = kib / 1024.0;
        else if (std::sscanf(line, "RssShmem: %ld", &kib) == 1)
            s.shmemMiB = kib / 1024.0;
    }
    std::fclose(f);
}

// Runs program once on the display, in its own folder with its own home
// (CuteCom keeps its settings there, the window its log).
// A width and height above 0 resize the window once it is mapped.
Sample runOnce(const Program &program, const std::string &display, MapWatch &watch,
               const std::vector<std::string> &extra, int width, int height)
{
    Sample s;
    QTemporaryDir home;
    if (!home.isValid())
        return s;
    std::vector<std::string> environment { "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                           "HOME=" + home.path().toStdString(),
                                           "XDG_CONFIG_HOME=" + home.path().toStdString() + "/.config",
                                           "XDG_RUNTIME_DIR=" + home.path().toStdString() };
    environment.insert(environment.end(), extra.begin(), extra.end());
    for (const char *keep : { "PATH", "LANG", "LC_ALL", "TZ" }) {
        if (const char *value = std::getenv(keep))
            environment.push_back(std::string(keep) + "=" + value);
    }
    std::vector<char *> envp, argv;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = program.argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string folder = home.path().toStdString();

    const double started = nowMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const xcb_window_t window = watch.waitForMapped(pid, MapLimitMs);
    if (window) {
        s.mappedMs = nowMs() - started;
        if (width > 0 && height > 0)
            watch.resize(window, width, height);
        // Settled: the last moment its processor time grew, once it has
        // stayed flat for SettleQuietMs.
        long ticks = cpuTicks(pid);
        double changed = nowMs();
        while (nowMs() - changed < SettleQuietMs && nowMs() - started < SettleLimitMs) {
            ::usleep(5000);
            const long t = cpuTicks(pid);
            if (t != ticks) {
                ticks = t;
                changed = nowMs();
            }
        }
        s.settledMs = changed - started;
        readResident(pid, s);
        watch.sizeOf(window, &s.width, &s.height);
        watch.askToClose(window);
    }
    int status = 0;
    rusage usage {};
    const double exitBy = nowMs() + ExitLimitMs;
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && nowMs() < exitBy)
        ::usleep(5000);
    if (ended == 0) {
        std::fprintf(stderr, "%s did not end when its window was closed\n", program.name);
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
              + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    s.peakMiB = usage.ru_maxrss / 1024.0; // KiB on Linux
    s.ok = window != 0 && ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!s.ok)
        std::fprintf(stderr, "%s: %s (status %d)\n", program.name, window ? "did not end cleanly" : "no window",
                     status);
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary
{
    double mapped, settled, cpu, rss, anon, file, shmem, peak;
};

Summary summarise(const std::vector<Sample> &samples)
{
    const auto of = [&samples](double Sample::*field) {
        std::vector<double> values;
        for (const Sample &s : samples)
            values.push_back(s.*field);
        return median(values);
    };
    return { of(&Sample::mappedMs), of(&Sample::settledMs), of(&Sample::cpuMs),   of(&Sample::rssMiB),
             of(&Sample::anonMiB),  of(&Sample::fileMiB),   of(&Sample::shmemMiB), of(&Sample::peakMiB) };
}

// The bare reference: an empty QMainWindow from this executable.
int runBareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--bare-window") == 0)
        return runBareWindow(argc, argv);

    const QString cutecom = QStandardPaths::findExecutable(QStringLiteral("cutecom"));
    if (cutecom.isEmpty()) {
        std::fprintf(stderr, "cutecom is not installed (tools/deps.sh installs it)\n");
        return 1;
    }
    const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
    const std::vector<Program> programs {
        { "corvane", { CORVANE_EXE } },
        { "cutecom", { cutecom.toStdString() } },
        { "bare Qt window", { self, "--bare-window" } },
    };
    Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb could not be started (tools/deps.sh installs xvfb)\n");
        return 1;
    }
    MapWatch watch(xvfb.display);
    if (!watch.isValid()) {
        std::fprintf(stderr, "cannot reach the X server at %s\n", xvfb.display.c_str());
        return 1;
    }
    const std::vector<std::string> likeForLike { "QT_XCB_GL_INTEGRATION=none" };
    const struct
    {
        const char *title;
        std::vector<std::string> environment;
        int width, height;
    } setups[] = { { "as installed", {}, 0, 0 },
                   { "like for like (QT_XCB_GL_INTEGRATION=none)", likeForLike, 0, 0 },
                   { "like for like, every window resized to 800x600", likeForLike, 800, 600 } };
    std::vector<Summary> ratios;
    for (const auto &setup : setups) {
        std::map<std::string, std::vector<Sample>> samples;
        for (int run = -1; run < Runs; ++run) {
            for (const Program &p : programs) {
                const Sample s = runOnce(p, xvfb.display, watch, setup.environment, setup.width, setup.height);
                if (!s.ok)
                    return 1;
                if (run >= 0) // the first start of each only fills caches
                    samples[p.name].push_back(s);
            }
        }
        const Summary reference = summarise(samples["cutecom"]);
        std::printf("Start-up on Xvfb %s, %d runs each (alternating, medians), from fork; ratios against CuteCom\n",
                    setup.title, Runs);
        std::printf("  %-16s %10s %10s %10s %10s %10s %10s %10s %10s\n", "", "mapped", "settled", "cpu", "RSS",
                    "anon", "file", "shared", "peak RSS");
        for (const Program &p : programs) {
            const Summary s = summarise(samples[p.name]);
            std::printf("  %-16s %7.1f ms %7.1f ms %7.1f ms %6.1f MiB %6.1f MiB %6.1f MiB %6.1f MiB %6.1f MiB\n", p.name,
                        s.mapped, s.settled, s.cpu, s.rss, s.anon, s.file, s.shmem, s.peak);
        }
        std::printf("  windows:");
        for (const Program &p : programs) {
            const Sample &last = samples[p.name].back();
            std::printf(" %s %dx%d%s", p.name, last.width, last.height, &p == &programs.back() ? "\n" : ",");
        }
        const Summary ours = summarise(samples["corvane"]);
        const Summary ratio { ours.mapped / reference.mapped, ours.settled / reference.settled,
                              ours.cpu / reference.cpu,       ours.rss / reference.rss,
                              ours.anon / reference.anon,     ours.file / reference.file,
                              ours.shmem / reference.shmem,   ours.peak / reference.peak };
        std::printf("  %-16s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n\n", "corvane/cutecom",
                    ratio.mapped, ratio.settled, ratio.cpu, ratio.rss, ratio.anon, ratio.file, ratio.shmem, ratio.peak);
        ratios.push_back(ratio);
    }
    std::printf("Settled RSS corvane/cutecom: %.2f as installed, %.2f like for like, %.2f like for like at 800x600; "
                "peak RSS %.2f, %.2f and %.2f\n",
                ratios[0].rss, ratios[1].rss, ratios[2].rss, ratios[0].peak, ratios[1].peak, ratios[2].peak);
    std::printf("Target: settled RSS like for like (the second row, each window at its own size) at most 1.0; "
                "the 800x600 row shows how much of the rest is the window's area\n");
    return 0;
}
