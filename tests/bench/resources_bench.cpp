// One resources sample: the whole process table is read on every call, so
// its cost grows with the machine's process count.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/system.h"

namespace fs = std::filesystem;

namespace {

// A /proc stand-in with `count` processes, a tenth of them below our own.
struct FixtureProc {
  fs::path root;
  explicit FixtureProc(int count) {
    std::string tmpl = (fs::temp_directory_path() / "zavo-bench-proc-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    std::ofstream(root / "meminfo") << "MemTotal: 16384000 kB\nMemAvailable: 8192000 kB\n";
    fs::create_directories(root / "net");
    std::ofstream(root / "net" / "dev") << "Inter-| Receive | Transmit\n face |bytes|bytes\n"
                                        << "    lo: 1000 0 0 0 0 0 0 0 1000 0 0 0 0 0 0 0\n"
                                        << "  eth0: 9000 0 0 0 0 0 0 0 9000 0 0 0 0 0 0 0\n";
    for (int pid = 2; pid < count + 2; ++pid) {
      int parent = pid % 10 == 0 ? 2 : 1;
      fs::create_directories(root / std::to_string(pid));
      std::ofstream(root / std::to_string(pid) / "stat")
          << pid << " (proc" << pid << ") S " << parent << " 1 1 0 -1 0 0 0 0 0 " << pid * 3
          << " 7 0 0 20 0 1 0 100 100000 " << 50 + pid << " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    }
  }
  ~FixtureProc() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_ResourcesSampleFixture(benchmark::State& state) {
  FixtureProc proc(static_cast<int>(state.range(0)));
  zavo::SamplerSource source{{proc.root, 4096, 100, 8}, 2};
  std::optional<zavo::ResourceSampler> sampler;
  auto now = std::chrono::steady_clock::now();
  zavo::sample_resources_with(sampler, source, now);
  for (auto _ : state) {
    now += std::chrono::seconds(2);
    benchmark::DoNotOptimize(zavo::sample_resources_with(sampler, source, now));
  }
}
BENCHMARK(BM_ResourcesSampleFixture)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ResourcesSampleThisMachine(benchmark::State& state) {
  zavo::sample_resources();
  for (auto _ : state) benchmark::DoNotOptimize(zavo::sample_resources());
}
BENCHMARK(BM_ResourcesSampleThisMachine)->Unit(benchmark::kMicrosecond);

}  // namespace
