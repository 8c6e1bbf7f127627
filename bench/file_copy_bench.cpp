// Copying a 100 MB file with VRQ_CopyFile against std::filesystem's
// copy_file, both overwriting the same destination under a temporary
// directory that is removed when the program ends.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "textio/file_functions.h"

namespace {

constexpr std::size_t kBytes = 100u << 20;

class CopyFiles {
public:
    CopyFiles() {
        // The process id in the name keeps runs at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("pyvrq-copy-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::vector<char> block(1 << 20);
        // The i / 7 term keeps the pattern from repeating every 256 bytes. At i = 7 the sum is 917
        // + 1 = 918, stored as 150 modulo 256.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 7);
        std::ofstream out(source(), std::ios::binary);
        // Writes 104857600 / 1048576 = 100 identical blocks; kBytes must stay a multiple of the
        // block size for the file to match the reported byte count.
        for (std::size_t k = 0; k < kBytes / block.size(); ++k) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ~CopyFiles() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string source() const { return (dir_ / "source").string(); }
    std::string destination() const { return (dir_ / "destination").string(); }

private:
    std::filesystem::path dir_;
};

// The source file is written on the first call, which both benchmarks make before their timed
// loops, and removed at normal program exit.
const CopyFiles& Files() {
    static const CopyFiles files;
    return files;
}

void BM_StdCopyFile(benchmark::State& state) {
    const auto& f = Files();
    for (auto _ : state) {
        // From the second pass on the destination exists, and without this option copy_file would
        // report an error.
        const bool ok = std::filesystem::copy_file(f.source(), f.destination(),
                                                   std::filesystem::copy_options::overwrite_existing);
        if (!ok) state.SkipWithError("copy_file failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
// Wall time is used because time spent waiting for the disk does not show up as CPU time.
BENCHMARK(BM_StdCopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VrqCopyFile(benchmark::State& state) {
    const auto& f = Files();
    for (auto _ : state) {
        if (!VRQ_CopyFile(f.source().c_str(), f.destination().c_str(), false)) state.SkipWithError("VRQ_CopyFile failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_VrqCopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
