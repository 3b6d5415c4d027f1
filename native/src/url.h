#pragma once
// A URL parser of our own following the WHATWG URL Standard: the only place
// in native code that parses URLs. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded, as serialised
  std::string password;  // percent-encoded, as serialised
  std::optional<std::string> host;  // serialised: domain, dotted IPv4 or "[v6]"; "" for an empty host
  std::optional<uint16_t> port;     // absent when none or the scheme's default
  std::string path;                 // serialised path ("/a/b", or the opaque path)
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;    // the URL serialiser
  std::string origin() const;  // ASCII serialisation of the origin; "null" when opaque
  bool special() const;
};

// Why the parser refused an input.
enum class Failure { RelativeWithoutBase, EmptyHost, InvalidHost, InvalidPort };
// The reason in the words URL parsers use ("relative URL without a base", ...).
std::string_view failure_text(Failure reason);

// The basic URL parser; nothing on failure, with the reason in `why` when given.
std::optional<Url> parse(std::string_view input, Url const* base = nullptr, Failure* why = nullptr);

// The "protocol" setter of the standard (scheme state override); false when
// the change is not allowed (the URL stays as it was).
bool set_scheme(Url& u, std::string_view scheme);

// application/x-www-form-urlencoded parsing ("+" to space, percent decoding,
// invalid UTF-8 to U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace url
