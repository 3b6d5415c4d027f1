// One resources sample. It reads only the program's own process tree, so its
// cost should not grow with the processes that the rest of the machine runs:
// the crowded case below starts 2,000 unrelated ones to show it.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// `count` sleeping processes outside our tree: a shell in a session of its own
// starts them and exits, so they are handed to the machine's reaper.
struct Crowd {
  pid_t group = 0;
  explicit Crowd(int count) {
    std::string script = "for i in $(seq " + std::to_string(count) + "); do sleep 600 & done; echo $$";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char const* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t shell = 0;
    if (::posix_spawn(&shell, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ) == 0) {
      ::close(out[1]);
      ::waitpid(shell, nullptr, 0);
      group = shell;  // the sleepers keep the shell's process group
    } else {
      ::close(out[1]);
    }
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Crowd() {
    if (group > 0) ::kill(-group, SIGKILL);
  }
};

void BM_ResourcesSampleThisMachineCrowded(benchmark::State& state) {
  Crowd crowd(2000);
  zavo::sample_resources();
  for (auto _ : state) benchmark::DoNotOptimize(zavo::sample_resources());
}
BENCHMARK(BM_ResourcesSampleThisMachineCrowded)->Unit(benchmark::kMicrosecond);

}  // namespace
