// The address tests run on every navigation of every page view: they must
// stay cheap and allocate nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "src/url.h"
#include "src/web_url.h"

// GCC pairs the replaced operators below with malloc and free and warns at
// every inlined delete; the pairing is exactly what is intended.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of the process is counted, so each benchmark can report
// how many its loop made ("allocs" per iteration; 0 for the address tests).
// Weak, so that another benchmark file of this binary may count its own way
// without a clash at link time.
namespace {
std::atomic<size_t> g_allocations{0};
}
__attribute__((weak)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((weak)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((weak)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs `body` in the benchmark loop and reports its allocations per iteration.
template <class F>
void measure(benchmark::State& state, F body) {
  size_t before = g_allocations.load();
  for (auto _ : state) body();
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

// A blocked list of the size users keep: a few dozen domains.
std::vector<std::string> blocked_list() {
  std::vector<std::string> list;
  for (int i = 0; i < 40; ++i) list.push_back("tracker" + std::to_string(i) + ".example");
  list.push_back("ads.example.net");
  list.push_back("example.org");
  return list;
}

void BM_IsWebUrl(benchmark::State& state) {
  auto u = *url::parse("https://www.example.com:8443/path/to/page?query=1#top");
  measure(state, [&] { benchmark::DoNotOptimize(zavo::is_web_url(u)); });
}
BENCHMARK(BM_IsWebUrl);

void BM_IsWebUrlInternalHostWithDots(benchmark::State& state) {
  auto u = *url::parse("https://files.zavo.localhost.../x");
  measure(state, [&] { benchmark::DoNotOptimize(zavo::is_web_url(u)); });
}
BENCHMARK(BM_IsWebUrlInternalHostWithDots);

void BM_HostInDomainListMiss(benchmark::State& state) {
  auto list = blocked_list();
  std::string host = "www.news.example.com";
  measure(state, [&] { benchmark::DoNotOptimize(zavo::host_in_domain_list(host, list)); });
}
BENCHMARK(BM_HostInDomainListMiss);

void BM_HostInDomainListSuffixHit(benchmark::State& state) {
  auto list = blocked_list();
  std::string host = "cdn.www.example.org";
  measure(state, [&] { benchmark::DoNotOptimize(zavo::host_in_domain_list(host, list)); });
}
BENCHMARK(BM_HostInDomainListSuffixHit);

void BM_ParseAsciiUrl(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(url::parse("HTTPS://WWW.Example.com:443/a/./b/../c?q=1#f")); });
}
BENCHMARK(BM_ParseAsciiUrl);

void BM_ParseInternationalUrl(benchmark::State& state) {
  measure(state, [] {
    benchmark::DoNotOptimize(
        url::parse("https://B\xC3\xBC"
                   "cher.example/"));
  });
}
BENCHMARK(BM_ParseInternationalUrl);

}  // namespace
