// Throughput of one direct download from the loopback HTTPS server, set
// against the same transfer by curl's command-line tool in the same run.
// Both write the body to a file in the same folder and flush it to the disk
// (the download does so itself; curl's file is flushed with sync(1)).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "engine/sim/sim.h"
#include "https_test_server.h"
#include "src/transfer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kBody = 256ull << 20;

test_https::HttpsTestServer& server() {
  static auto* s = new test_https::HttpsTestServer([](test_https::Request const&, test_https::Exchange& x) {
    x.send_head(200, {"Content-Length: " + std::to_string(kBody)});
    std::string block(256 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (uint64_t sent = 0; sent < kBody; sent += block.size())
      if (!x.send(block)) return;
  });
  return *s;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_DirectDownloadAgainstCurlTool(benchmark::State& state) {
  ::setenv("ZAVO_TEST_CA_FILE", test_https::ca_file().c_str(), 1);
  char tmpl[] = "/tmp/zavo-transfer-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  fs::path dir = tmpl;
  std::string url = server().url("/plik");
  std::string curl_command = "curl -s --fail --cacert '" + test_https::ca_file() + "' -o '" + (dir / "curl.bin").string() +
                             "' '" + url + "' && sync '" + (dir / "curl.bin").string() + "'";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    fs::path target = dir / "zavo.bin";
    auto t0 = Clock::now();
    auto result = std::async(std::launch::async, [&] { return zavo::direct_download(url); });
    if (!sim::wait_dialog()) {
      state.SkipWithError("no save dialog");
      break;
    }
    sim::answer_dialog(target.string());
    auto outcome = result.get();
    double t = seconds_since(t0);
    if (!outcome.ok()) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
    state.SetIterationTime(t);
    ours += t;

    state.PauseTiming();
    auto t1 = Clock::now();
    int rc = std::system(curl_command.c_str());
    theirs += seconds_since(t1);
    fs::remove(target);
    fs::remove(dir / "curl.bin");
    state.ResumeTiming();
    if (rc != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  fs::remove_all(dir);
  double mib = static_cast<double>(kBody) / (1 << 20) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(kBody) * state.iterations());
  if (ours > 0 && theirs > 0) {
    state.counters["zavo_MiB_s"] = mib / ours;
    state.counters["curl_MiB_s"] = mib / theirs;
    // Above 1: the download is faster than curl's tool.
    state.counters["ratio"] = theirs / ours;
  }
}
BENCHMARK(BM_DirectDownloadAgainstCurlTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
