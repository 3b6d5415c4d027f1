// The WHATWG URL Standard's basic URL parser, host parser, serialiser,
// origin and form-urlencoded parsing.
//
// The parser walks UTF-8 bytes rather than code points: every delimiter the
// state machine looks at is ASCII, and every percent-encode set contains all
// bytes above 0x7E, so encoding byte by byte gives the same text as encoding
// each code point's UTF-8 bytes. Input that is not valid UTF-8 is first
// decoded the way the Encoding Standard does (U+FFFD for each bad sequence).
//
// Paths are kept in their serialised form ("/seg/seg") while parsing, so a
// parse allocates the result's strings and one scratch buffer, nothing else.

#include "src/url.h"

#include "base/text.h"

#include <unicode/uidna.h>

#include <array>
#include <cstring>

namespace url {

namespace {

// ---------------------------------------------------------------------------
// Character classes and percent-encode sets

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Call this only for a character that is_hex accepts: whatever is not 0-9 or a-f is computed as if
// it were A-F, so other input gives a meaningless number.
constexpr int hex_value(char c) { return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10; }

using ByteSet = std::array<bool, 256>;

// Works on its own copy of the base, so each larger set is derived at compile time and the smaller
// one stays as it was. The cast matters because a plain char above 0x7F may be negative and would
// index outside the array.
constexpr ByteSet make_set(ByteSet base, std::string_view extra) {
  for (char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}
constexpr ByteSet c0_control_set() {
  ByteSet s{};
  for (int i = 0; i < 256; ++i) s[i] = i < 0x20 || i > 0x7E;
  return s;
}

constexpr ByteSet kC0Control = c0_control_set();
constexpr ByteSet kFragment = make_set(kC0Control, " \"<>`");
constexpr ByteSet kQuery = make_set(kC0Control, " \"#<>");
// Differs from kQuery only in the single quote, which is encoded in the queries of special schemes
// and left alone in others; the query state chooses between the two.
constexpr ByteSet kSpecialQuery = make_set(kQuery, "'");
constexpr ByteSet kPath = make_set(kQuery, "?^`{}");
// Includes the characters that delimit credentials, so a ":" or "@" inside a password is written
// as "%3A" or "%40" and the text from href splits at the same places when it is parsed again.
constexpr ByteSet kUserinfo = make_set(kPath, "/:;=@[\\]|");

constexpr bool in_set(ByteSet const& set, char c) { return set[static_cast<unsigned char>(c)]; }

// Appends one byte either as it is or as "%" and two upper-case digits: a space becomes "%20".
// None of the encode sets contains "%", so escapes already in the input pass through and are not
// encoded twice.
void percent_encode(std::string& out, char c, ByteSet const& set) {
  if (!in_set(set, c)) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Forbidden host code points, and the forbidden domain code points (those
// plus C0 controls, "%" and DEL).
constexpr ByteSet kForbiddenHost = make_set(ByteSet{}, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr ByteSet forbidden_domain_set() {
  ByteSet s = kForbiddenHost;
  for (int i = 0; i < 0x20; ++i) s[i] = true;
  s['%'] = true;
  s[0x7F] = true;
  return s;
}
constexpr ByteSet kForbiddenDomain = forbidden_domain_set();

// ---------------------------------------------------------------------------
// UTF-8

void percent_decode_into(std::string& out, std::string_view s) {
  // A "%" without two hex digits after it is copied as it stands: "%41" gives "A", but "%4" and
  // "%zz" stay unchanged. The result can be any bytes, so callers must check it for valid UTF-8.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
}

// ---------------------------------------------------------------------------
// Hosts

// The IPv4 number parser: nothing on failure; values saturate above 2^32 so
// that "too large" stays detectable.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x1F" is 31, "017" is 15 and "17" is 17. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Reached only by a bare "0x" or "0X", which counts as zero.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    value = value * radix + d;
    // Keeps a digit string of any length from wrapping round to a small number. The largest value
    // multiplied is 2^40, and 2^40 * 16 still fits in 64 bits; parse_ipv4 refuses the clamped
    // value because it is over 32 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Tells parse_host whether a domain has to be an IPv4 address. Only the last label counts, after
// one trailing dot is ignored: "1.2.3.4." and "a.0x1" say yes, "1.2.3.com" says no. After a yes, a
// failing parse_ipv4 makes the host invalid; it does not fall back to a name.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  auto dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // Digits alone are enough, even when they form no valid number. "09" is bad octal, so
  // ipv4_number refuses it, yet the host must fail as an address and not pass as a name.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Tested before the part is stored, so a fifth part cannot be written past the end of the
    // array.
    if (count == 4) return std::nullopt;
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last of count parts spans 5 - count bytes: it must be below 2^32 when alone, below 2^24
  // after one other part, and below 256 as the fourth.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t v = numbers[count - 1];
  // For "10.1" the sum starts at 1, then 10 is shifted left by 24 bits, giving 10.0.0.1.
  for (size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

void serialize_ipv4(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((v >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
}

// Expects the text between the brackets. Pieces are stored from the left as if "::" had no width,
// while compress remembers where it stood; the pieces after it are moved to the right end once
// their number is known.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> a{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end gives a NUL, so looking ahead needs no bounds check. A NUL byte in the
  // text looks the same, which is why the end is tested separately with eof.
  auto c = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  auto eof = [&] { return p >= s.size(); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" stands for at least one zero piece, so piece moves on before its index is kept. In
    // "::1" compress is 1 and the value 1 is first stored in a[1].
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" would leave the widths of the two gaps undefined.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !eof() && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (!eof() && c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are really the first decimal part of an IPv4 tail, so they are
      // read again from their start.
      p -= length;
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!eof()) {
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (eof() || !is_digit(c(p))) return std::nullopt;
        while (!eof() && is_digit(c(p))) {
          int n = c(p) - '0';
          // A zero followed by another digit is refused: "01" is no valid part here, whereas
          // parse_ipv4 reads it as octal.
          if (v4 < 0)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece, high byte first: "1.2" gives 1 * 0x100 + 2 = 0x0102.
        // That is why piece moves on only after the second and fourth part.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      // The loop above ends only at the end of the text, so an IPv4 tail is necessarily the last
      // thing in the address; fewer than four parts fail here.
      if (seen != 4) return std::nullopt;
      break;
    } else if (!eof() && c(p) == ':') {
      ++p;
      // A single ":" at the end, as in "1:", has no piece after it.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces stored after the gap to the end, last one first. "1::2:3" leaves 2 and 3 in
    // a[2] and a[3] with compress 2 and piece 4; two swaps put them in a[6] and a[7], and the
    // zeros they trade places with form the gap.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

void serialize_ipv6(std::string& out, std::array<uint16_t, 8> const& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  // Because best_len starts at 1, a single zero piece never qualifies, and the strict comparison
  // below lets the earlier of two equally long runs win.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own ":", so one more completes the "::".
      // At index 0 there is no such piece.
      out += i == 0 ? "::" : ":";
      // One less than the run's length, because the loop's own ++i takes the last step.
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written in any case: 0x00A0 gives "a0"
      // and 0 gives "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// Null when ICU could not open the instance. The attempt is made once per process, so after a
// failure domain_to_ascii refuses every domain that needs ICU.
UIDNA const* uts46() {
  // Immutable once opened and safe to share between threads.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Domain to ASCII with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // For ASCII input without a Punycode label, UTS #46 processing with these
  // options is exactly ASCII lower-casing.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // A label that starts with "xn--", in either case, cannot take the short way even though it is
    // ASCII: its Punycode has to be decoded and validated by ICU.
    bool punycode = false;
    for (size_t start = 0; start <= domain.size();) {
      auto dot = domain.find('.', start);
      auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-')
        punycode = true;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (!punycode) {
      std::string out(domain);
      for (auto& c : out) c = lower(c);
      return out;
    }
  }
  UIDNA const* idna = uts46();
  if (!idna) return std::nullopt;
  // The first size is an estimate. On overflow ICU returns the length it needs, and the second
  // attempt uses exactly that; a second overflow ends in the failure test below.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // CheckHyphens and VerifyDnsLength are off.
    uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                       UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // ICU reports faulty labels in info.errors and not in status, so a successful status alone
    // does not mean the domain is valid.
    if (info.errors & ~ignored) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    // The mapping drops some characters entirely, so a domain made of nothing but soft hyphens
    // ends up empty here.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The host parser; the result is the host's serialisation.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    std::string out;
    serialize_ipv6(out, *a);
    return out;
  }
  if (opaque) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
      if (in_set(kForbiddenHost, c)) return std::nullopt;
      percent_encode(out, c, kC0Control);
    }
    return out;
  }
  std::string decoded;
  decoded.reserve(input.size());
  percent_decode_into(decoded, input);
  if (!base::is_valid_utf8(decoded)) decoded = base::utf8_lossy(decoded);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (in_set(kForbiddenDomain, c)) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    ascii->clear();
    serialize_ipv4(*ascii, *v4);
  }
  return ascii;
}

// ---------------------------------------------------------------------------
// Paths, kept serialised: each segment is "/" followed by its text.

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter must be a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Recognises "..", ".%2e", "%2e%2e" and their upper-case forms by length first. The path state
// passes its encoded buffer, where "%" is left as it was, so the escaped dots are still visible.
bool double_dot(std::string_view s) {
  auto dot = [](std::string_view p) { return p == "." || p == "%2e" || p == "%2E"; };
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return (s[0] == '.' && dot(s.substr(1))) || (dot(s.substr(0, 3)) && s[3] == '.');
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

// "/C:/x" gives "C:". The view points into the given path and is good only until that string
// changes.
std::string_view first_segment(std::string const& path) {
  if (path.empty()) return {};
  auto next = path.find('/', 1);
  return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
}
bool single_segment(std::string const& path) { return !path.empty() && path.find('/', 1) == std::string::npos; }

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A file path
// that is just a drive letter is kept, so ".." cannot climb above "/C:".
void shorten_path(Url& u) {
  if (u.scheme == "file" && single_segment(u.path) && normalized_drive_letter(first_segment(u.path))) return;
  auto last = u.path.rfind('/');
  if (last != std::string::npos) u.path.resize(last);
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// A state machine over input that parse has already trimmed and made valid UTF-8. Fields of the
// result are filled as their delimiters are met. The base may be null: the relative states read it
// unchecked because they are entered only through branches that have tested it. On failure the
// reason goes into why; on success why is left alone.
std::optional<Url> basic_parse(std::string_view in, Url const* base, Failure& why) {
  auto fail = [&why](Failure reason) {
    why = reason;
    return std::nullopt;
  };
  Url url;
  std::string buffer;
  State state = State::SchemeStart;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  // Signed so that "decrease pointer" before the first byte works as the
  // standard's start-over does.
  ptrdiff_t p = 0;
  auto const n = static_cast<ptrdiff_t>(in.size());
  auto remaining = [&] { return p + 1 < n ? in.substr(p + 1) : std::string_view(); };
  auto from_pointer = [&] { return p < n ? in.substr(p) : std::string_view(); };

  // A state that does --p cancels this ++p, so the next state sees the same character again. A
  // state that does an extra ++p consumes two.
  for (;; ++p) {
    // The end of the input gets a turn of its own, so each state can finish its part. A NUL byte
    // in the input also makes c zero, hence the states test eof to recognise the end.
    bool const eof = p >= n;
    char const c = eof ? '\0' : in[p];
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (!eof && c == ':') {
          url.scheme = buffer;
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // What looked like a scheme was none, as in "a/b" or "abc". Everything is read again as
          // a relative reference; p becomes 0 through the loop's ++p.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque base such as "mailto:x" has no segments to resolve against, so the only
        // reference it accepts is a fragment.
        if (!base || (base->opaque_path && (eof || c != '#'))) return fail(Failure::RelativeWithoutBase);
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        // No scheme was read, so the base's scheme decides how later states treat "\" and which
        // query set applies.
        special = is_special_scheme(base->scheme);
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && !eof && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (!eof && c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (!eof && (c == '/' || (special && c == '\\'))) {
          state = State::RelativeSlash;
        } else {
          // Starts from the base and then replaces what the reference supplies: "?q" keeps the
          // path, "#f" keeps path and query, and an empty reference keeps both. The base's
          // fragment is not copied.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // The base's last segment gives way to the reference: "c" against "/a/b" continues
            // from "/a" and ends as "/a/c".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Two slashes bring a new authority, so nothing but the scheme is taken from the base;
        // after a single slash the base's credentials, host and port are copied instead.
        if (special && !eof && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (!eof && c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (!eof && c == '/' && remaining().starts_with('/'))
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (!eof && c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ":" separates name and password. In "u:p:q@h" the second one is
            // encoded, and the password is "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b, kUserinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(Failure::EmptyHost);
          // What follows the last "@" is host and port, so the pointer goes back to its first byte
          // for the host state. This relies on the buffer holding the raw input bytes one for one;
          // the extra 1 offsets the loop's ++p.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address; only one outside them starts the port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(Failure::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return fail(Failure::InvalidHost);
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(Failure::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return fail(Failure::InvalidHost);
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (!eof && is_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow the 32-bit value.
              if (port > 65535) return fail(Failure::InvalidPort);
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(Failure::InvalidPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            if (!starts_with_drive_letter(from_pointer()))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(from_pointer()) && !base->opaque_path &&
                normalized_drive_letter(first_segment(base->path))) {
              url.path += '/';
              url.path += first_segment(base->path);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer for the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(Failure::InvalidHost);
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (eof || (c != '/' && c != '\\')) --p;
        } else if (!eof && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool const slash = !eof && (c == '/' || (special && c == '\\'));
          // A segment is complete. Dot segments are resolved here, and when one is the last
          // segment a "/" is still added, so "/a/.." gives "/" and "/a/." gives "/a/".
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (single_dot(buffer) && !slash) {
            url.path += '/';
          } else if (!single_dot(buffer)) {
            // Only a first segment counts as a drive; "C|" is stored as "C:", the form
            // shorten_path recognises.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            // An empty buffer adds just the slash, which preserves empty segments: "/a//b" stays
            // as it is.
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (!eof && c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          percent_encode(buffer, c, kPath);
        }
        break;

      case State::OpaquePath:
        if (!eof && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof && c == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
          // An opaque path never ends in a bare space, so dropping the query
          // or fragment later cannot change what the path reads as.
          url.path += "%20";
        } else if (!eof) {
          percent_encode(url.path, c, kC0Control);
        }
        break;

      case State::Query:
        if (!eof && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (!eof) {
          percent_encode(*url.query, c, special ? kSpecialQuery : kQuery);
        }
        break;

      case State::Fragment:
        if (!eof) percent_encode(*url.fragment, c, kFragment);
        break;
    }
    // A state that stepped back at the end has made p equal to n - 1, so the loop runs once more
    // and the new state handles the end as well.
    if (p >= n) break;
  }
  return url;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<uint16_t> default_port(std::string_view s) {
  // Numbers here are the ones left out of a URL: the port state and set_scheme compare with this
  // to clear a port that says nothing new.
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// Joins the stored parts, which are already encoded. Presence counts, not only content: an empty
// query still writes "?" and an empty host still writes "//", while absent ones write nothing.
std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + 3 + username.size() + password.size() + (host ? host->size() + 8 : 2) + path.size() +
              (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Keeps a path whose first segment is empty from reading as an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The path of a blob URL is itself a URL, and its origin is used when it is http or https. The
    // inner call therefore cannot come back to this branch.
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme;
    out += "://";
    out += host.value_or("");
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
    return out;
  }
  // Unrelated URLs all give this same text, so two equal "null" results do not show that the
  // origins match.
  return "null";
}

std::string_view failure_text(Failure reason) {
  switch (reason) {
    case Failure::RelativeWithoutBase:
      return "relative URL without a base";
    case Failure::EmptyHost:
      return "empty host";
    case Failure::InvalidHost:
      return "invalid host";
    case Failure::InvalidPort:
      return "invalid port number";
  }
  return "invalid URL";
}

std::optional<Url> parse(std::string_view input, Url const* base, Failure* why) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(input.size());
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    input = cleaned;
  }
  if (!base::is_valid_utf8(input)) {
    cleaned = base::utf8_lossy(input);
    input = cleaned;
  }
  Failure reason = Failure::InvalidHost;
  auto parsed = basic_parse(input, base, reason);
  if (!parsed && why) *why = reason;
  return parsed;
}

// Returns false with the URL unchanged when the value is no scheme or the switch is not permitted;
// all checks come before the first assignment.
bool set_scheme(Url& u, std::string_view value) {
  // The scheme start and scheme states with a state override: the value ends
  // at its first ":"; tabs and newlines are ignored.
  std::string buffer;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    bool const allowed =
        buffer.empty() ? is_alpha(c) : (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
    if (allowed)
      buffer += lower(c);
    else if (c == ':' && !buffer.empty())
      break;
    else
      return false;
  }
  if (buffer.empty()) return false;
  bool const now_special = u.special();
  bool const new_special = is_special_scheme(buffer);
  // Special and other schemes differ in how host and path are parsed, and the stored parts are not
  // parsed again. "https" can become "ws", but not "mailto".
  if (now_special != new_special) return false;
  // A file URL has no place for credentials or a port.
  if ((!u.username.empty() || !u.password.empty() || u.port) && buffer == "file") return false;
  // An empty host is valid for file but not for the other special schemes.
  if (u.scheme == "file" && u.host && u.host->empty()) return false;
  u.scheme = std::move(buffer);
  if (u.port && default_port(u.scheme) == *u.port) u.port.reset();
  return true;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus;
    plus.reserve(s.size());
    for (char c : s) plus += c == '+' ? ' ' : c;
    std::string bytes;
    bytes.reserve(plus.size());
    percent_decode_into(bytes, plus);
    return base::is_valid_utf8(bytes) ? bytes : base::utf8_lossy(bytes);
  };
  size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    auto seq = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!seq.empty()) {
      auto eq = seq.find('=');
      std::string_view name = seq.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace url
