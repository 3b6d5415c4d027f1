#pragma once
// Owners for what C libraries hand out and for buffers that hold secrets:
// `Own` holds an allocation together with the function that gives it back
// (curl handles, OpenSSL contexts, GLib and cairo objects), `Wiped` holds a
// buffer that is overwritten with zeros before it is released.

#include <string.h>

#include <memory>
#include <utility>

namespace base {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

template <class T, auto Free>
using Own = std::unique_ptr<T, Freer<Free>>;

// Key material and plaintexts: zeroed when the owner goes away, by a call
// the compiler may not leave out. Not copyable, so no copy outlives it.
template <class Buffer>
struct Wiped {
  Buffer bytes{};
  Wiped() = default;
  explicit Wiped(Buffer b) : bytes(std::move(b)) {}
  Wiped(Wiped const&) = delete;
  Wiped& operator=(Wiped const&) = delete;
  ~Wiped() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size() * sizeof(*bytes.data()));
  }
};

}  // namespace base
