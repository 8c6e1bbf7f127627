// Mode-5 reply bodies of 1 MiB and 64 MiB: decoding the packet region beside
// a plain zlib uncompress of the same bytes into a ready buffer, and the peak
// memory of receiving the 64 MiB reply through a client connection.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <zlib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "echo_peer.h"
#include "net/packet.h"
#include "net/vr_client_connection.h"
#include "runtime/alloc.h"

namespace {

constexpr std::size_t kDecodeMiB = 1 << 20;

// A region of `size` bytes: a data header and a value stream of prices (a
// random walk of doubles with two decimals), compressed as mode 5 sends it.
struct Reply {
    explicit Reply(std::size_t size) {
        plain.assign(size, '\0');
        tagDATAHEADER d{};
        d.type = EchoPeer::kLargeReplyType;
        d.version = kProtocolVersion;
        std::memcpy(plain.data(), &d, sizeof d);
        unsigned state = 12345;
        double price = 10.0;
        for (std::size_t at = sizeof d; at + 9 <= size; at += 9) {
            state = state * 1103515245u + 12345u;
            price = std::round((price + ((state >> 16) % 21 - 10) * 0.01) * 100) / 100;
            plain[at] = 1;
            std::memcpy(plain.data() + at + 1, &price, 8);
        }
        uLongf n = compressBound(static_cast<uLong>(size));
        region.assign(n, '\0');
        compress(reinterpret_cast<Bytef*>(region.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                 static_cast<uLong>(size));
        region.resize(n);
        header = {};
        std::memcpy(header.magic, kPacketMagic, 4);
        header.mode = kModeZlib;
        header.length = static_cast<std::int32_t>(n);
    }
    std::string plain;
    std::string region;
    tagPROTOCOLHEADER header;
};

const Reply& reply_of(std::size_t size) {
    static const Reply small(kDecodeMiB);
    static const Reply large(64 * kDecodeMiB);
    return size == kDecodeMiB ? small : large;
}

void BM_Mode5Decode(benchmark::State& state) {
    const Reply& r = reply_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        void* out = nullptr;
        u64 n = 0;
        if (DecodePacketRegion(r.header, r.region.data(), nullptr, DefaultPacketLimits(), out, n) !=
            RegionStatus::Converted)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        VRQ_Free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["compressed_bytes"] = static_cast<double>(r.region.size());
}
BENCHMARK(BM_Mode5Decode)->Arg(kDecodeMiB)->Arg(64 * kDecodeMiB)->Unit(benchmark::kMillisecond);

void BM_PlainUncompress(benchmark::State& state) {
    const Reply& r = reply_of(static_cast<std::size_t>(state.range(0)));
    std::string out(r.plain.size(), '\0');
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(r.region.data()),
                       static_cast<uLong>(r.region.size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainUncompress)->Arg(kDecodeMiB)->Arg(64 * kDecodeMiB)->Unit(benchmark::kMillisecond);

// The same into a block allocated for each reply, as a reply must be: the
// first touch of its pages is part of the cost.
void BM_PlainUncompressFreshBlock(benchmark::State& state) {
    const Reply& r = reply_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(r.plain.size());
        void* out = VRQ_Malloc(static_cast<int64_t>(n));
        if (uncompress(static_cast<Bytef*>(out), &n, reinterpret_cast<const Bytef*>(r.region.data()),
                       static_cast<uLong>(r.region.size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out);
        VRQ_Free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainUncompressFreshBlock)->Arg(kDecodeMiB)->Arg(64 * kDecodeMiB)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

// The 64 MiB reply from an echo peer, received through a client
// connection: the rise of the peak resident set over the resident set
// before the request. The peer writes its prepared reply without copying
// it, so the rise is the client's.
void BM_LargeReplyPeakMemory(benchmark::State& state) {
    const Reply& r = reply_of(64 * kDecodeMiB);
    EchoPeer peer;
    peer.set_large_reply(r.region, kModeZlib);
    for (auto _ : state) {
        boost::asio::io_context io;
        auto guard = boost::asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        VRClientHandler handler;
        VRClientConfig config;
        config.port = peer.port();
        auto conn = std::make_shared<VRClientConnection>(io, handler, config);
        conn->connect_use_future(conn, std::make_shared<std::promise<Result>>()).get();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kb("VmRSS:");
        auto reply = conn->send(EchoPeer::kLargeReplyType, nullptr, 0, nullptr, nullptr, nullptr);
        const Result result = reply.get();
        const long peak = status_kb("VmHWM:");
        if (result.data.size() + 8 != r.plain.size()) state.SkipWithError("short reply");
        state.counters["peak_rise_MiB"] = (peak - before) / 1024.0;
        state.counters["peak_per_reply"] = (peak - before) * 1024.0 / static_cast<double>(r.plain.size());
        conn->close();
        guard.reset();
        io.stop();
        thread.join();
    }
}
BENCHMARK(BM_LargeReplyPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
