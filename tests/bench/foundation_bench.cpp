/*
 * Measures two lookups of the shell, matching command names and serving the largest bundled asset,
 * and reports them as items and bytes per second.
 */
#include <benchmark/benchmark.h>

#include <algorithm>

#include "shell/assets.h"
#include "src/main.h"

namespace {

void BM_CommandNameMatching(benchmark::State& state) {
  // Mixes names with an unknown one and a variant that differs only in case.
  const std::string_view names[] = {"control", "power", "bookmark_profiles", "sync_write", "clear_clip",
                                    "transfer_state", "unknown_cmd", "Control"};
  for (auto _ : state)
    for (auto n : names) benchmark::DoNotOptimize(zavo::command_name_known(n));
  // One iteration checks eight names, so the rate is per name.
  state.SetItemsProcessed(state.iterations() * std::size(names));
}
BENCHMARK(BM_CommandNameMatching);

void BM_ServeLargestAsset(benchmark::State& state) {
  auto list = shell::asset_list();
  // Found once, outside the timed loop; the list must not be empty, since the result is
  // dereferenced.
  auto largest = std::max_element(list.begin(), list.end(), [](auto& a, auto& b) { return a.second < b.second; });
  state.SetLabel(largest->first);
  for (auto _ : state) benchmark::DoNotOptimize(shell::serve_asset(largest->first));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(largest->second));
}
BENCHMARK(BM_ServeLargestAsset);

}  // namespace

BENCHMARK_MAIN();
