#pragma once
// The bookmark sync file: one exchange is a sync_open (declared in system.h)
// followed by at most one sync_write.

#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace zavo {

// The pending exchange.
struct SyncState {
  std::string token;    // random version-4 UUID, lower case with hyphens
  std::string path;     // the sync file in the chosen folder
  std::string content;  // as read by sync_open; empty when the file was absent
};

// The process-wide pending exchange while its lock is held. Hold it for one
// replacement or one take-out, never across a wait or a file operation.
class SyncStateGuard {
 public:
  SyncStateGuard(std::mutex& mutex, std::optional<SyncState>& state) : lock_(mutex), state_(state) {}
  std::optional<SyncState>& operator*() { return state_; }
  std::optional<SyncState>* operator->() { return &state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<SyncState>& state_;
};

SyncStateGuard lock_sync_state();

// The program's one injectable file-system seam, replaced only by tests: a
// rename that fails once the whole file is written, and temporary names
// that are already taken, cannot be had from a real disk on demand. The
// program always runs the real operations. Set them only while no sync
// command runs.
struct SyncFileOps {
  // Renames the finished temporary file onto the sync file; -1 with errno set on failure.
  int (*rename)(char const* from, char const* to);
  // A candidate temporary-file name: ".tmp" and 6 random letters or digits;
  // the system's error when its random source fails.
  base::Result<std::string> (*temp_name)();
};
SyncFileOps& sync_file_ops();
// The real operations.
SyncFileOps default_sync_file_ops();

}  // namespace zavo
