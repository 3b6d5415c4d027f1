// Accelerator keys of page views and the zen-mode flag.

#include "engine/engine.h"
#include "shell/events.h"
#include "shell/tasks.h"
#include "src/accelerator_keys.h"
#include "src/page_hooks.h"
#include "src/tab_switch.h"

namespace zavo {

std::atomic<uint8_t> zen_active{0};

namespace {
constexpr uint32_t kTab = 9;
constexpr uint32_t kEsc = 27;
constexpr uint32_t kF = 70;
constexpr uint32_t kY = 89;
constexpr uint32_t kF11 = 122;
}  // namespace

std::string_view key_command_kind(KeyCommand command) {
  switch (command) {
    case KeyCommand::Leave:
      return "leave";
    case KeyCommand::Zen:
      return "zen";
    case KeyCommand::Pip:
      return "pip";
    case KeyCommand::Next:
      return "next";
    case KeyCommand::Prev:
      return "prev";
  }
  return "";
}

std::optional<KeyCommand> claimed_key_action(engine::KeyRecord const& key, bool zen) {
  bool none = !key.ctrl && !key.shift && !key.alt;
  bool ctrl_shift = key.ctrl && key.shift && !key.alt;
  switch (key.virtual_key) {
    case kTab:
      if (key.ctrl && !key.alt) return key.shift ? KeyCommand::Prev : KeyCommand::Next;
      break;
    case kEsc:
      if (zen && none) return KeyCommand::Leave;
      break;
    case kF:
      if (ctrl_shift) return KeyCommand::Zen;
      break;
    case kY:
      if (ctrl_shift) return KeyCommand::Pip;
      break;
    case kF11:
      if (none) return KeyCommand::Zen;
      break;
    default:
      break;
  }
  return std::nullopt;
}

engine::KeyVerdict on_accelerator_key(uint32_t id, engine::KeyRecord const& key) {
  bool zen = zen_active.load(std::memory_order_relaxed) != 0;
  auto action = claimed_key_action(key, zen);
  if (!action) return engine::KeyVerdict::Pass;
  // Bits 31 (released) and 30 (already down) both clear: a fresh press. The
  // repeats and the release are swallowed too, but start nothing.
  if ((key.lparam & (engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown)) == 0) {
    // A tab switch is done here and now, on the ui thread, where it can be.
    if (*action == KeyCommand::Next || *action == KeyCommand::Prev) {
      switch_tab_from_key(id, *action == KeyCommand::Prev);
      return engine::KeyVerdict::Handled;
    }
    KeyAction job{*action, id, zen};
    // A key with no thread to signal it is dropped like a lost key press.
    (void)shell::spawn([job = std::move(job)]() mutable { emit_key_signal(std::move(job)); });
  }
  return engine::KeyVerdict::Handled;
}

void emit_key_signal(KeyAction action) {
  if (action.action == KeyCommand::Leave || (action.action == KeyCommand::Zen && action.zen)) {
    emit_leave();
    return;
  }
  emit_signal(action.id, key_command_kind(action.action), "");
}

void install_accelerator_keys(engine::PageId page) {
  engine::post_to_ui([page] {
    // A view closed before its turn here simply gets nothing.
    if (!engine::has_page(page)) return;
    auto installed = engine::install_page_key_handler(
        page, [id = page.value](engine::KeyRecord const& key) { return on_accelerator_key(id, key); });
    if (!installed) base::log_line("Nie można zarejestrować klawiszy WebView2: " + installed.error());
  });
}

}  // namespace zavo
