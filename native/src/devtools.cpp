// DevTools-protocol calls on page views. Two threads take part: the caller,
// which waits (at most 12 s), and the ui thread, which runs the call and its
// completion and never waits. Every caller runs on the blocking pool
// (screenshots, control "pip", tracker blocking), never on a worker.

#include "src/devtools.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "engine/engine.h"
#include "engine/page_view.h"
#include "shell/tasks.h"

namespace zavo {

namespace {

constexpr auto kReplyLimit = std::chrono::seconds(12);

// devtools_reply: one text at most, from one sender to one receiver. The
// sender closes the channel when it goes away, sent or not.
struct ReplyChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> text;
  bool closed = false;

  void close(std::optional<std::string> reply) {
    std::lock_guard lock(mutex);
    if (closed) return;  // the wait already ended: a late reply is dropped
    text = std::move(reply);
    closed = true;
    cv.notify_all();
  }
};

// devtools_reply_wait: the text, or nothing on the deadline or a closed channel.
std::optional<std::string> devtools_reply_wait(std::shared_ptr<ReplyChannel> const& channel) {
  std::unique_lock lock(channel->mutex);
  if (!base::wait_for(channel->cv, lock, kReplyLimit, [&] { return channel->closed; })) {
    channel->closed = true;  // the receiver is gone: later replies are dropped
    return std::nullopt;
  }
  return channel->text;
}

}  // namespace

base::Result<nlohmann::json> call_devtools_method(engine::PageId page, std::string const& method,
                                                   nlohmann::json const& params) {
  auto channel = std::make_shared<ReplyChannel>();
  // The request owns the sender until the engine's completion takes it; any
  // path that drops it closes the channel, which ends the wait at once.
  base::Once<std::optional<std::string>> sender(
      [channel](std::optional<std::string> reply) { channel->close(std::move(reply)); }, std::nullopt);
  auto request = std::make_shared<base::Once<std::optional<std::string>>>(std::move(sender));
  std::string params_text = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  engine::post_to_ui([request, page, method, params_text] {
    engine::call_page_devtools(page, method, params_text, std::move(*request));
  });

  // The caller waits here itself, bounded by the reply limit.
  std::optional<std::string> text = devtools_reply_wait(channel);
  if (!text) return base::err("Brak odpowiedzi WebView2");
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return base::err("Nieprawidłowa odpowiedź WebView2");
  return value;
}

}  // namespace zavo
