#pragma once
// Direct downloads, the transfer registry that pauses and cancels them, and
// the reports of downloads that pages start themselves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zavo {

// ---------------------------------------------------------------------------
// Transfer control and the registry

// The one byte the interface and a running download share: 0 runs, 1 pauses,
// 2 cancels, any other value is kept as it is and runs like 0.
struct TransferControl {
  std::atomic<uint8_t> mode{0};
};

// Transfer id -> control of every direct download that is running.
class TransferRegistry {
 public:
  // Replaces the control of an id that is already present.
  void insert(std::string const& id, std::shared_ptr<TransferControl> control);
  // Nothing when no download has this id.
  std::shared_ptr<TransferControl> find(std::string const& id) const;
  void remove(std::string const& id);
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<TransferControl>> map_;
};

// The registry while its lock is held; the lock goes with the guard.
class TransferRegistryGuard {
 public:
  TransferRegistryGuard(std::mutex& mutex, TransferRegistry& registry) : lock_(mutex), registry_(registry) {}
  TransferRegistry* operator->() const { return &registry_; }
  TransferRegistry& operator*() const { return registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  TransferRegistry& registry_;
};

// Makes the registry on first use and locks it. Hold the guard for one
// operation only, never across a wait, and take no other lock meanwhile.
TransferRegistryGuard lock_transfer_registry();

// ---------------------------------------------------------------------------
// Commands

// [blocking pool] One download from a public https address into a file the
// user picks, the dialog and the whole transfer on the calling thread; null
// after success or a cancelled dialog, else the failure's text.
base::Result<nlohmann::json> direct_download(std::string const& url);
// [ui] Synchronous: stores `mode` into the running download `id`, if any.
base::Result<nlohmann::json> transfer_state(std::string const& id, uint8_t mode);

// ---------------------------------------------------------------------------
// Pieces of a direct download, shared with the tests

struct TransferInfo {
  std::string id;    // the transfer id
  std::string name;  // the target's file name as text
};

// Sends "transfer" [id, name, state, done, total] to the interface.
void emit_transfer_event(TransferInfo const& download, std::string_view state, uint64_t done, uint64_t total);

// A random version 4 UUID in lower-case hyphenated text.
base::Result<std::string> new_transfer_id();
// The target's last path component as UTF-8 text (invalid bytes become
// U+FFFD); empty when the path has none.
std::string transfer_file_name(std::string const& target);
// The partial file beside the target: its extension replaced by "<id>.part".
std::string partial_path_for(std::string const& target, std::string const& id);

// ---------------------------------------------------------------------------
// Downloads that pages start

enum class FileStage { Start, Done, Error };
std::string_view file_stage_text(FileStage stage);

// [ui] The download hook of a tab's page view, with the tab's private flag
// captured when the view was made. A requested download reports Start with
// the destination the engine proposes; a finished one reports Done or Error
// with the saved file's path ("" when none). Private tabs report nothing.
// The engine always goes on, at the destination it chose.
void on_download(uint32_t tab_id, bool is_private, std::string const& url, std::string const& path, FileStage stage);

// Sends "file" [url, path, stage] to the interface. `path` is converted to
// text here (invalid bytes become U+FFFD).
void emit_file_event(std::string const& url, std::string const& path, FileStage stage);

}  // namespace zavo
