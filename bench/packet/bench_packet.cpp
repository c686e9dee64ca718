// Sealing and opening through the tunnel interface beside raw EVP ChaCha20-Poly1305 on the same
// buffers, and route lookups by list size. After the run it prints the ratios:
//   seal N B: tunnel/EVP = r   (throughput of the tunnel path over raw EVP; goal >= 0.9 at 1320)
//   lookup: 100000 items / 10000 items = r   (time ratio; goal < 2)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "route_list.h"
#include "route_set.h"
#include "tunnel.h"

namespace {

// ChaCha20-Poly1305 takes a 32-byte key and a 12-byte nonce, which are the lengths of these two
// strings without their terminating zero.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kNonce[] = "abcdefghijkl";
// Read both when the benchmarks are registered and when PrintRatios() rebuilds their names, so the
// two always agree on the sizes. It must stay above the BENCHMARK lines, whose static initialisers
// use it.
const std::vector<int64_t> kSizes = {64, 576, 1320, 16368};

std::vector<uint8_t> ipv4_packet(std::size_t length) {
    std::vector<uint8_t> p(length, 0x5A);
    p[0] = 0x45;
    p[16] = 10;
    return p;
}

// The static local makes the set-up run once per process, however many benchmarks call this. The
// route tags are made for the same user name and the same two lists that are set after them, and a
// refused route list aborts the run before anything is timed.
void allow_everything() {
    static const bool done = [] {
        tunnel_set_username("bench");
        tunnel_set_route_keys(tunnel::route_list_tag("bench", "0.0.0.0/0").c_str(),
                              tunnel::route_list_tag("bench", "").c_str());
        tunnel_set_disable_routes("");
        return tunnel_set_routes("0.0.0.0/0") == 0;
    }();
    if (!done)
        std::abort();
}

void BM_SealTunnel(benchmark::State& state) {
    allow_everything();
    const auto length = static_cast<std::size_t>(state.range(0));
    _Hander* handle = tunnel_new("chacha20", kKey, kNonce);
    const std::vector<uint8_t> packet = ipv4_packet(length);
    // The 16 extra bytes take the Poly1305 tag that follows the ciphertext.
    std::vector<uint8_t> out(length + 16);
    uint32_t out_length = 0;
    for (auto _ : state) {
        const int32_t r = tunnel_encrypt(handle, packet.data(), static_cast<uint32_t>(length),
                                         out.data(), &out_length);
        benchmark::DoNotOptimize(r);
        // Makes the compiler treat the output buffer as read, so the sealing can't be optimised
        // away.
        benchmark::ClobberMemory();
    }
    // Counts the plaintext alone, without the tag, as the EVP benchmarks do, so the reported
    // throughputs compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    tunnel_free(handle);
}

void BM_SealEvp(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Choosing the cipher is left outside the timed loop; each iteration then sets only key and
    // nonce, which also resets the context for a new message.
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
    const std::vector<uint8_t> packet = ipv4_packet(length);
    std::vector<uint8_t> out(length + 16);
    const auto* key = reinterpret_cast<const uint8_t*>(kKey);
    const auto* nonce = reinterpret_cast<const uint8_t*>(kNonce);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce);
        EVP_EncryptUpdate(ctx, out.data(), &n, packet.data(), static_cast<int>(length));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        // The tag exists only after EncryptFinal. It goes right behind the ciphertext, the layout
        // that BM_OpenEvp expects.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    EVP_CIPHER_CTX_free(ctx);
}

// Makes the input of both opening benchmarks: length bytes of ciphertext, then the 16-byte tag.
// Its handle is separate from the one BM_OpenTunnel times.
std::vector<uint8_t> sealed_packet(std::size_t length) {
    allow_everything();
    _Hander* handle = tunnel_new("chacha20", kKey, kNonce);
    const std::vector<uint8_t> packet = ipv4_packet(length);
    std::vector<uint8_t> sealed(length + 16);
    uint32_t n = 0;
    tunnel_encrypt(handle, packet.data(), static_cast<uint32_t>(length), sealed.data(), &n);
    tunnel_free(handle);
    return sealed;
}

void BM_OpenTunnel(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::vector<uint8_t> sealed = sealed_packet(length);
    _Hander* handle = tunnel_new("chacha20", kKey, kNonce);
    std::vector<uint8_t> out(length);
    uint32_t out_length = 0;
    for (auto _ : state) {
        tunnel_decrypt(handle, sealed.data(), static_cast<uint32_t>(sealed.size()), out.data(),
                       &out_length);
        // Without this check a refused packet would be timed as if it had been opened.
        if (out_length != length)
            state.SkipWithError("did not open");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    tunnel_free(handle);
}

// Opens what the tunnel sealed with plain EVP, so it also shows that both use the same key, nonce
// and layout: any difference would fail the tag check in DecryptFinal.
void BM_OpenEvp(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::vector<uint8_t> sealed = sealed_packet(length);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(length);
    const auto* key = reinterpret_cast<const uint8_t*>(kKey);
    const auto* nonce = reinterpret_cast<const uint8_t*>(kNonce);
    for (auto _ : state) {
        int n = 0;
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce);
        EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(length));
        // The expected tag has to be set before DecryptFinal, which compares it. The cast is
        // needed because the control call takes a non-const pointer.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                            const_cast<uint8_t*>(sealed.data() + length));
        if (EVP_DecryptFinal_ex(ctx, out.data() + n, &n) != 1)
            state.SkipWithError("did not open");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    EVP_CIPHER_CTX_free(ctx);
}

// Writes the highest byte first: 0x0A4E0035 gives 10.78.0.53.
std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
           std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

// items random /24 and /32 networks, optionally after 0.0.0.0/0.
tunnel::RouteSet route_set(int64_t items, bool with_default) {
    // The fixed seed gives the same networks on every run, so timings of different runs can be
    // compared. Even positions become /32 and odd ones /24.
    std::mt19937 rng(42);
    std::string list = with_default ? "0.0.0.0/0" : "";
    for (int64_t i = 0; i < items; ++i) {
        if (!list.empty())
            list.push_back(',');
        list.append(dotted(rng()));
        list.append(i % 2 ? "/24" : "/32");
    }
    return tunnel::parse_route_list(list);
}

// Draws the addresses before the timed loop, so that only contains() is measured. Without a
// default route nearly all lookups miss: even 100000 items, half of them /24, cover only about
// 0.3% of the IPv4 addresses.
void lookups(benchmark::State& state, const tunnel::RouteSet& set) {
    std::mt19937 rng(7);
    std::vector<uint32_t> addresses(1 << 16);
    for (auto& a : addresses)
        a = rng();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set.contains(addresses[i]));
        // The mask wraps the index from 65535 to 0 and works only while the number of addresses is
        // a power of two.
        i = (i + 1) & (addresses.size() - 1);
    }
}

void BM_RouteLookup(benchmark::State& state) {
    // The temporary set is built before lookups() starts its loop and lives until the call
    // returns, so parsing the list isn't timed.
    lookups(state, route_set(state.range(0), false));
}

void BM_RouteLookupDefaultPlus10000(benchmark::State& state) {
    lookups(state, route_set(10000, true));
}

BENCHMARK(BM_SealTunnel)->ArgsProduct({kSizes});
BENCHMARK(BM_SealEvp)->ArgsProduct({kSizes});
BENCHMARK(BM_OpenTunnel)->ArgsProduct({kSizes});
BENCHMARK(BM_OpenEvp)->ArgsProduct({kSizes});
BENCHMARK(BM_RouteLookup)->Arg(1)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RouteLookupDefaultPlus10000);

// Keeps every benchmark's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median (reported after the runs) is the figure kept.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Failed runs are left out, so time_of() gives 0 for them and their ratio lines are
            // dropped.
            if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred)
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        // Passes the runs on, so that the usual console table still appears.
        ConsoleReporter::ReportRuns(runs);
    }

    // Finds the times by benchmark name, such as BM_SealTunnel/1320, so renaming a benchmark or
    // changing its arguments silently drops its line. A benchmark that was filtered out has the
    // same effect.
    void PrintRatios() const {
        for (const char* op : {"Seal", "Open"}) {
            for (int64_t size : kSizes) {
                char tunnel_name[64], evp_name[64];
                std::snprintf(tunnel_name, sizeof tunnel_name, "BM_%sTunnel/%lld", op,
                              static_cast<long long>(size));
                std::snprintf(evp_name, sizeof evp_name, "BM_%sEvp/%lld", op,
                              static_cast<long long>(size));
                const double tunnel = time_of(tunnel_name);
                const double evp = time_of(evp_name);
                // Both sides handle the same number of bytes, so the throughput ratio is the
                // inverse of the time ratio: 900 ns for EVP and 1000 ns for the tunnel print 0.90.
                if (tunnel > 0 && evp > 0)
                    std::printf("%s %lld B: tunnel/EVP = %.2f\n", op[0] == 'S' ? "seal" : "open",
                                static_cast<long long>(size), evp / tunnel);
            }
        }
        const double small = time_of("BM_RouteLookup/10000");
        const double large = time_of("BM_RouteLookup/100000");
        // This is a ratio of times, so lower is better: 30 ns against 20 ns prints 1.50.
        if (small > 0 && large > 0)
            std::printf("lookup: 100000 items / 10000 items = %.2f\n", large / small);
        const double with_default = time_of("BM_RouteLookupDefaultPlus10000");
        if (small > 0 && with_default > 0)
            std::printf("lookup: 0.0.0.0/0 + 10000 items / 10000 items = %.2f\n",
                        with_default / small);
    }

 private:
    double time_of(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Printed last, below the whole table, from the times the reporter gathered during the run.
    reporter.PrintRatios();
    return 0;
}
