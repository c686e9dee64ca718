// A stand-in for the application on the helper's socket, run as its own process by the tests.
//   helper_fake_client --socket PATH [--send JSON]... [--raw HEX]... [--read-ms N]
//                      [--until-reply] [--hold-ms N] [--as-uid N] [--fork-then-exec PATH]
//   helper_fake_client --idle-ms N
// Sends the frames (or raw bytes) in order, then prints every message received as
// "MSG <json>" until the connection ends, --read-ms passes (default 1000) or, with
// --until-reply, a version reply arrived; then holds the connection for --hold-ms and ends with
// "END eof|done bytes=N". Exits 2 when it cannot connect.
// --as-uid drops to that uid (and gid) before connecting. --fork-then-exec plays a local attacker:
// after sending, a child keeps the connection and goes on as above, while the process that
// connected execs PATH with "--idle-ms 5000". --idle-ms only waits, then exits 0.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_client.h"

using quorvane::test::TestClient;

namespace {

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    std::vector<std::string> frames;  // already framed
    int readMs = 1000;
    int holdMs = 0;
    bool untilReply = false;
    int asUid = -1;
    std::string execAfterFork;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--socket" && hasValue) {
            socketPath = argv[++i];
        } else if (arg == "--send" && hasValue) {
            const auto frame = quorvane::xpc::encodeFrame(nlohmann::json::parse(argv[++i]));
            if (!frame)
                return 3;
            frames.push_back(*frame);
        } else if (arg == "--raw" && hasValue) {
            frames.push_back(fromHex(argv[++i]));
        } else if (arg == "--read-ms" && hasValue) {
            readMs = std::atoi(argv[++i]);
        } else if (arg == "--hold-ms" && hasValue) {
            holdMs = std::atoi(argv[++i]);
        } else if (arg == "--as-uid" && hasValue) {
            asUid = std::atoi(argv[++i]);
        } else if (arg == "--fork-then-exec" && hasValue) {
            execAfterFork = argv[++i];
        } else if (arg == "--idle-ms" && hasValue) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
            return 0;
        } else if (arg == "--until-reply") {
            untilReply = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 3;
        }
    }

    if (asUid >= 0) {
        const auto id = static_cast<uid_t>(asUid);
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
            std::perror("drop privileges");
            return 4;
        }
    }

    TestClient client;
    bool connected = false;
    // The socket may appear a moment after the helper starts.
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = client.connect(socketPath);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected) {
        std::printf("END noconnect bytes=0\n");
        return 2;
    }
    for (const auto& frame : frames)
        client.sendRaw(frame);
    if (!execAfterFork.empty()) {
        const pid_t child = ::fork();
        if (child < 0)
            return 5;
        if (child > 0) {
            const std::string path = execAfterFork;
            char* const args[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--idle-ms"),
                                  const_cast<char*>("5000"), nullptr};
            ::execv(path.c_str(), args);
            return 5;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readMs);
    bool eof = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const auto message = client.read(left);
        if (!message) {
            eof = client.waitClosed(std::chrono::milliseconds(0));
            break;
        }
        std::printf("MSG %s\n", message->dump().c_str());
        std::fflush(stdout);
        if (untilReply && message->contains("reply"))
            break;
    }
    if (holdMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    std::printf("END %s bytes=%zu\n", eof ? "eof" : "done", client.bytesReceived());
    return 0;
}
