// The approved client's connect-and-hello time at the helper's socket, alone and while other
// processes, as an unapproved user, flood the socket with connections (connect, close, again).
// run.sh starts the helper with this program as its authorized client.
//
//   bench_flood --socket PATH [--flooders N] [--flood-uid UID] [--tries N] [--warmup-ms N]
//
// Prints one row per measurement: the application's way (a non-blocking connect, tried again
// while the backlog is full, as the application's link does: after 5 ms, then at doubling
// intervals up to 50 ms, for 5 s) and a blocking connect (5 s limit), each followed by a wait for
// the helper's hello (5 s limit). A try is served when the hello arrived within the limits.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xpc/frame_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBusyWindow = 5s;
constexpr auto kFirstRetry = 5ms;
constexpr auto kMaxRetry = 50ms;
constexpr auto kHelloLimit = 5s;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

struct Try {
    bool served = false;
    bool busyAtFirst = false;  // the first connect found the backlog full
    double ms = 0;
};

// Connects the application's way; the connected descriptor, or -1.
int connectRetrying(const sockaddr_un& address, bool& busyAtFirst) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto until = Clock::now() + kBusyWindow;
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
    for (bool first = true;; first = false) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const bool busy = errno == EAGAIN || errno == EINTR;
        busyAtFirst = busyAtFirst || (first && busy);
        if (!busy || Clock::now() >= until)
            break;
        std::this_thread::sleep_for(delay);
        delay = std::min<std::chrono::milliseconds>(delay * 2, kMaxRetry);
    }
    ::close(fd);
    return -1;
}

int connectBlocking(const sockaddr_un& address, bool& busyAtFirst) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{static_cast<time_t>(kBusyWindow.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    busyAtFirst = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

bool readHello(int fd) {
    quorvane::xpc::FrameDecoder decoder;
    const auto until = Clock::now() + kHelloLimit;
    for (;;) {
        nlohmann::json message;
        const auto status = decoder.next(message);
        if (status == quorvane::xpc::FrameDecoder::Status::Message)
            return message.contains("hello");
        if (status == quorvane::xpc::FrameDecoder::Status::Failed)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        decoder.feed(buffer, static_cast<size_t>(n));
    }
}

Try measure(const sockaddr_un& address, bool blocking) {
    Try result;
    const auto start = Clock::now();
    const int fd = blocking ? connectBlocking(address, result.busyAtFirst)
                            : connectRetrying(address, result.busyAtFirst);
    if (fd >= 0) {
        result.served = readHello(fd);
        ::close(fd);
    }
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result;
}

void report(const char* name, std::vector<Try> tries) {
    std::vector<double> ms;
    int served = 0;
    int busy = 0;
    for (const auto& t : tries) {
        served += t.served ? 1 : 0;
        busy += t.busyAtFirst ? 1 : 0;
        if (t.served)
            ms.push_back(t.ms);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : ms[ms.size() / 2];
    const double worst = ms.empty() ? 0 : ms.back();
    std::printf("%-34s served %3d/%zu  first connect busy %3d  median %9.3f ms  worst %9.3f ms\n",
                name, served, tries.size(), busy, median, worst);
    std::fflush(stdout);
}

// The flood: each process connects and closes at once, as fast as the socket lets it. Counts go
// to shared memory; the parent ends the flood by setting stop.
struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> connects{0};
    std::atomic<uint64_t> refused{0};
};

[[noreturn]] void flood(Shared* shared, const sockaddr_un& address, uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        _exit(3);
    const timeval limit{1, 0};  // a helper that stops accepting cannot hold the flood forever
    while (!shared->stop.load(std::memory_order_relaxed)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            shared->connects.fetch_add(1, std::memory_order_relaxed);
        else
            shared->refused.fetch_add(1, std::memory_order_relaxed);
        ::close(fd);
    }
    _exit(0);
}

std::vector<Try> run(const sockaddr_un& address, int tries, bool blocking) {
    std::vector<Try> results;
    for (int i = 0; i < tries; ++i) {
        results.push_back(measure(address, blocking));
        std::this_thread::sleep_for(10ms);
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    int flooders = 6;
    uid_t floodUid = 65534;
    int tries = 100;
    int warmupMs = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--socket")
            socketPath = argv[i + 1];
        else if (arg == "--flooders")
            flooders = std::atoi(argv[i + 1]);
        else if (arg == "--flood-uid")
            floodUid = static_cast<uid_t>(std::atoi(argv[i + 1]));
        else if (arg == "--tries")
            tries = std::atoi(argv[i + 1]);
        else if (arg == "--warmup-ms")
            warmupMs = std::atoi(argv[i + 1]);
    }
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr,
                     "usage: bench_flood --socket PATH [--flooders N] [--flood-uid UID] "
                     "[--tries N] [--warmup-ms N]\n");
        return 2;
    }
    const sockaddr_un address = addressOf(socketPath);

    // A client that stays for the whole run, so that the helper's watchdog sees a client.
    bool ignored = false;
    const int keeper = connectRetrying(address, ignored);
    if (keeper < 0 || !readHello(keeper)) {
        std::fprintf(stderr, "the helper does not serve this program\n");
        return 1;
    }
    report("alone, the application's way", run(address, tries, false));
    report("alone, blocking connect", run(address, tries, true));

    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED)
        return 1;
    new (shared) Shared();
    std::vector<pid_t> children;
    for (int i = 0; i < flooders; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0)
            flood(shared, address, floodUid);
        if (pid > 0)
            children.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(warmupMs));
    const auto floodStart = Clock::now();
    const uint64_t connectsBefore = shared->connects.load();
    const auto retrying = run(address, tries, false);
    const auto blocking = run(address, tries, true);
    const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const uint64_t connects = shared->connects.load() - connectsBefore;
    shared->stop = true;
    for (const pid_t pid : children) {
        int status = 0;
        for (int waited = 0; waited < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(10ms);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    std::printf(
        "flood: %d processes as uid %u, %.0f connects/s into the backlog, %llu refused "
        "(time limit)\n",
        flooders, static_cast<unsigned>(floodUid), static_cast<double>(connects) / seconds,
        static_cast<unsigned long long>(shared->refused.load()));
    report("flood, the application's way", retrying);
    report("flood, blocking connect", blocking);
    ::close(keeper);
    return 0;
}
