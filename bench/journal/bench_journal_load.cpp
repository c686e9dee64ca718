// Writes a journal of about MB megabytes of the given shape into STATE_DIR, reads it back as the
// start-up does, and prints the time of the read and the process's peak memory before and after:
//   shape=S bytes=B seconds=T peak_before_mb=P0 peak_after_mb=P1 held=H
// Shapes: routes (one route entry a line, as a session with many networks leaves it), sparse (a
// file of that size without a line feed, its bytes a hole), mixed (route lines with a line of
// MB/4 megabytes in the middle), targets (service records: 31 targets with two entries each, then
// a record of a target not held so far and its undone mark, over and over, so that every record
// read finds the bound of targets almost reached), records (the same without the 31 targets held:
// the peer of targets, its lines parsed alike with next to nothing held), chain (changes of the
// resolver file, each from what the one before wrote, none undone: memory fills up to its bound
// and the rest is set aside).
// Usage: bench_journal_load MB SHAPE STATE_DIR (STATE_DIR: an empty directory of this user, 0700).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "helper/net/network_journal.h"
#include "helper/net/route_changes.h"

namespace {

using quorvane::helper::net::HeldEntries;
using quorvane::helper::net::JournalEntry;
using quorvane::helper::net::NetworkJournal;

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Route lines until the stream has written bytes.
void writeRoutes(std::ofstream& out, long bytes, uint64_t& id) {
    JournalEntry entry;
    entry.route = *quorvane::helper::net::routeFromItem("100.64.0.0/32", "192.168.1.1", "eth0");
    const long start = out.tellp();
    while (out.tellp() - start < bytes) {
        entry.id = id++;
        entry.route.destination = 0x64400000u + static_cast<uint32_t>(id);
        out << toJson(entry).dump() << '\n';
    }
}

constexpr const char* kRecordDir = "/run/quorvane";

// Service record lines of the targets shape, with held targets held throughout, until the stream
// has written bytes.
void writeTargets(std::ofstream& out, long bytes, size_t held, uint64_t& id) {
    using quorvane::helper::net::ChangeKind;
    JournalEntry entry;
    entry.kind = ChangeKind::ServiceRecord;
    const auto nameOf = [](size_t unit) {
        return std::string(kRecordDir) + "/YELTO-utun" + std::to_string(unit);
    };
    for (size_t unit = 0; unit < held; ++unit) {
        entry.name = nameOf(unit);
        for (int twice = 0; twice < 2; ++twice) {
            entry.id = id++;
            out << toJson(entry).dump() << '\n';
        }
    }
    constexpr size_t kUnits = 10000;  // a record's number has at most four digits
    const long start = out.tellp();
    for (size_t unit = held; out.tellp() - start < bytes;
         unit = unit + 1 < kUnits ? unit + 1 : held) {
        entry.name = nameOf(unit);
        entry.id = id++;
        out << toJson(entry).dump() << '\n' << R"({"undone":)" << entry.id << "}\n";
    }
}

// A chain of resolver changes until the stream has written bytes.
void writeChain(std::ofstream& out, long bytes, uint64_t& id) {
    JournalEntry entry;
    entry.kind = quorvane::helper::net::ChangeKind::ResolvConf;
    entry.name = "/etc/resolv.conf";
    entry.written = "nameserver 192.168.1.53\n";
    const long start = out.tellp();
    while (out.tellp() - start < bytes) {
        entry.id = id++;
        entry.saved = std::move(entry.written);
        entry.written =
            "# the tunnel's DNS, session " + std::to_string(entry.id) + "\nnameserver 10.78.0.53\n";
        out << toJson(entry).dump() << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MB routes|sparse|mixed|targets|records|chain STATE_DIR\n",
                     argv[0]);
        return 2;
    }
    const long bytes = std::strtol(argv[1], nullptr, 10) << 20;
    const std::string shape = argv[2];
    const std::string dir = argv[3];
    {
        std::ofstream out(dir + "/" + NetworkJournal::kFileName, std::ios::trunc);
        uint64_t id = 1;
        if (shape == "routes") {
            writeRoutes(out, bytes, id);
        } else if (shape == "sparse") {
            out.seekp(bytes - 1);
            out << ' ';
        } else if (shape == "mixed") {
            writeRoutes(out, bytes * 3 / 8, id);
            const std::string chunk(1 << 20, 'x');
            for (long written = 0; written < bytes / 4; written += 1 << 20) {
                out << chunk;
            }
            out << '\n';
            writeRoutes(out, bytes * 3 / 8, id);
        } else if (shape == "targets") {
            writeTargets(out, bytes, HeldEntries::kMaxTargets - 1, id);
        } else if (shape == "records") {
            writeTargets(out, bytes, 0, id);
        } else if (shape == "chain") {
            writeChain(out, bytes, id);
        } else {
            std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
            return 2;
        }
    }
    const double before = peakMegabytes();
    const auto start = std::chrono::steady_clock::now();
    NetworkJournal journal(dir, {"/etc/resolv.conf", kRecordDir});
    const std::string error = journal.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("shape=%s bytes=%ld seconds=%.3f peak_before_mb=%.1f peak_after_mb=%.1f held=%zu\n",
                shape.c_str(), bytes, seconds, before, peakMegabytes(), journal.pending().size());
    return 0;
}
