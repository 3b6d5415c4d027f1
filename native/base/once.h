#pragma once
// One answer to one request, for the engine's decisions and the shell's
// command replies alike. Move-only; the first answer wins, and an owner
// destroyed without an answer gives `fallback`, so nobody is left waiting
// for an answer that nobody will give.

#include <functional>
#include <optional>
#include <utility>

namespace base {

template <class T>
class Once {
 public:
  using Sink = std::function<void(T)>;
  Once() = default;
  Once(Sink sink, T fallback) : sink_(std::move(sink)), fallback_(std::move(fallback)) {}
  Once(Once&& o) noexcept : sink_(std::move(o.sink_)), fallback_(std::move(o.fallback_)) { o.sink_ = nullptr; }
  Once& operator=(Once&& o) noexcept {
    if (this != &o) {
      give_fallback();
      sink_ = std::move(o.sink_);
      o.sink_ = nullptr;
      fallback_ = std::move(o.fallback_);
    }
    return *this;
  }
  Once(Once const&) = delete;
  Once& operator=(Once const&) = delete;
  ~Once() { give_fallback(); }

  void answer(T value) { settle(std::move(value)); }
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void give_fallback() {
    if (sink_ && fallback_) settle(std::move(*fallback_));
  }
  void settle(T value) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(value));
  }
  Sink sink_;
  std::optional<T> fallback_;
};

}  // namespace base
