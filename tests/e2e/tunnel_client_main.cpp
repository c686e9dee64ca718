// A small stand-in for the application: asks the helper for a tunnel and follows it.
//   e2e_tunnel_client --socket PATH --server A.B.C.D --ip A.B.C.D --cidr A.B.C.D/P
//                     --session-id N --session-text T --key K32 --nonce N12 --username U
//                     [--route CIDR]... [--exclude CIDR]... [--disable CIDR]... [--dns LIST]
//                     [--verbose]
// Sends connect: once, then prints "status N" for every status code (and, with --verbose,
// "log {...}" for every progress text) until the helper closes the connection or a SIGTERM or
// SIGINT arrives; then it sends disconnect, waits up to 5 s for the status 0 and exits 0.
// Exits 1 when the helper refuses it, 2 when the helper cannot be reached, 3 on a bad command
// line.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "connect_dictionary.h"
#include "tests/helper/test_client.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

// Prints one message; returns its status code when it carries one.
std::optional<int> report(const nlohmann::json& message, bool verbose) {
    const auto call = message.value("call", std::string());
    const auto& args = message.contains("args") ? message["args"] : nlohmann::json::array();
    if (call == "connectStaute:" && !args.empty() && args[0].is_number_integer()) {
        const int code = args[0].get<int>();
        std::printf("status %d\n", code);
        std::fflush(stdout);
        return code;
    }
    if (verbose && call == "connectDic:" && !args.empty()) {
        std::printf("log %s\n", args[0].dump().c_str());
        std::fflush(stdout);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath;
    quorvane::e2e::SessionValues values;
    bool verbose = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--verbose") {
                verbose = true;
                continue;
            }
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                return 3;
            }
            const std::string value = argv[++i];
            if (arg == "--socket") {
                socketPath = value;
            } else if (arg == "--server") {
                values.server = value;
            } else if (arg == "--ip") {
                values.ip = value;
            } else if (arg == "--cidr") {
                values.cidr = value;
            } else if (arg == "--route") {
                values.routes.push_back(value);
            } else if (arg == "--exclude") {
                values.excludeRoutes.push_back(value);
            } else if (arg == "--disable") {
                values.disableRoutes.push_back(value);
            } else if (arg == "--dns") {
                values.dns = value;
            } else if (arg == "--session-id") {
                values.sessionId = std::stoull(value);
            } else if (arg == "--session-text") {
                values.sessionText = value;
            } else if (arg == "--key") {
                values.key = value;
            } else if (arg == "--nonce") {
                values.nonce = value;
            } else if (arg == "--username") {
                values.username = value;
            } else {
                std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
                return 3;
            }
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "bad --session-id\n");
        return 3;
    }
    if (socketPath.empty() || values.server.empty()) {
        std::fprintf(stderr, "--socket and --server are required\n");
        return 3;
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    quorvane::test::TestClient client;
    bool connected = false;
    // The helper binds its socket a moment after it starts.
    for (int attempt = 0; attempt < 100 && !connected && !stopRequested; ++attempt) {
        connected = client.connect(socketPath);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!connected) {
        std::fprintf(stderr, "cannot reach the helper at %s\n", socketPath.c_str());
        return 2;
    }
    client.send({{"call", "connect:"}, {"args", {quorvane::e2e::connectDictionary(values)}}});

    using namespace std::chrono_literals;
    while (!stopRequested) {
        const auto message = client.read(200ms);
        if (message) {
            report(*message, verbose);
        } else if (client.waitClosed(0ms)) {
            if (client.bytesReceived() == 0) {
                // A client that the helper does not serve is closed without a byte.
                std::fprintf(stderr, "the helper refused this client (see its executable check)\n");
                return 1;
            }
            std::printf("helper closed the connection\n");
            return 0;
        }
    }
    client.send({{"call", "disconnect"}});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto message = client.read(200ms);
        if (message && report(*message, verbose) == 0)
            break;
        if (!message && client.waitClosed(0ms))
            break;
    }
    return 0;
}
