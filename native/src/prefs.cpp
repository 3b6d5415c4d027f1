// Reading the page policy record straight from JSON events. A DOM reader
// keeps the last of two equal keys without a word, so the record is read
// while the text is parsed: a field that comes twice is seen as it comes.

#include "src/prefs.h"

#include <optional>

#include "shell/commands.h"
#include "src/web_url.h"

namespace zavo {

namespace {

using json = nlohmann::json;

constexpr size_t kFieldCount = 12;
constexpr size_t kBlockedField = 10;
constexpr size_t kPermissionsField = 11;
constexpr char const* kFieldNames[kFieldCount] = {"private",  "shield",          "denyCookies", "gestures",
                                                  "autoPip",  "blockPopups",     "noAddon",     "https",
                                                  "autofill", "nativePasswords", "blocked",     "permissions"};
constexpr bool Prefs::*kSwitches[kBlockedField] = {
    &Prefs::private_,    &Prefs::shield,  &Prefs::denyCookies, &Prefs::gestures, &Prefs::autoPip,
    &Prefs::blockPopups, &Prefs::noAddon, &Prefs::https,       &Prefs::autofill, &Prefs::nativePasswords};

enum class Kind { Null, Boolean, Number, String, Binary, Array, Object };

// The JSON type as the messages name it ("..., a jest <this>").
char const* kind_text(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "wartością logiczną";
    case Kind::Number:
      return "liczbą";
    case Kind::String:
      return "tekstem";
    case Kind::Binary:
      return "danymi binarnymi";
    case Kind::Array:
      return "tablicą";
    case Kind::Object:
      return "obiektem";
  }
  return "";
}

std::string record_error(std::string const& what) { return "struct Prefs (" + what + ")"; }

// Consumes the events of exactly one JSON value and builds the record from
// them. After the first error it only follows the nesting, so that a caller
// reading a larger text knows where the value ends.
class PrefsReader {
 public:
  void scalar(Kind kind, bool flag = false, std::string* text = nullptr) {
    value(kind, flag, text);
    if (depth_ == 0) started_ = true;
  }
  void start(Kind kind) {
    value(kind, false, nullptr);
    started_ = true;
    ++depth_;
  }
  void end() {
    --depth_;
    if (skip_depth_ && depth_ < skip_depth_) skip_depth_ = 0;
  }
  void key(std::string& k) {
    if (error_ || skip_depth_) return;
    if (depth_ == 1 && object_form_) {
      field_ = -1;
      for (size_t i = 0; i < kFieldCount; ++i)
        if (k == kFieldNames[i]) field_ = static_cast<int>(i);
      if (field_ < 0) return;
      if (seen_[field_]) return fail("pole `" + k + "` występuje dwa razy");
      seen_[field_] = true;
    } else if (depth_ == 2 && field_ == static_cast<int>(kPermissionsField)) {
      permission_origin_ = std::move(k);
    }
  }
  void syntax_error(size_t position) { fail("błąd składni JSON na pozycji " + std::to_string(position)); }

  bool done() const { return started_ && depth_ == 0; }
  bool failed() const { return error_.has_value(); }
  base::Result<Prefs> take() {
    if (error_) return base::err(record_error(*error_));
    return std::move(prefs_);
  }

 private:
  void fail(std::string what) {
    if (!error_) error_ = std::move(what);
  }

  void value(Kind kind, bool flag, std::string* text) {
    if (error_ || skip_depth_) return;
    if (depth_ == 0) {
      if (kind == Kind::Object || kind == Kind::Array)
        object_form_ = kind == Kind::Object;
      else
        fail(std::string("wartość musi być obiektem albo tablicą, a jest ") + kind_text(kind));
      return;
    }
    if (depth_ == 1) {
      if (!object_form_) {
        if (next_index_ == kFieldCount) return fail("tablica może mieć najwyżej 12 elementów");
        field_ = static_cast<int>(next_index_++);
      }
      return field_value(kind, flag);
    }
    if (depth_ == 2 && field_ == static_cast<int>(kBlockedField)) {
      if (kind != Kind::String)
        return fail(std::string("pole `blocked` musi być tablicą tekstów, a element tablicy jest ") + kind_text(kind));
      prefs_.blocked.push_back(canonical_domain_entry(*text));
      return;
    }
    if (depth_ == 2) {  // a value of `permissions`
      if (kind != Kind::Array)
        return fail("pole `permissions` musi mieć tablice tekstów jako wartości, a wartość " +
                    json(permission_origin_).dump(-1, ' ', false, json::error_handler_t::replace) + " jest " +
                    kind_text(kind));
      // Of two equal origins the last one counts, as with any JSON object.
      permission_list_ = &prefs_.permissions[permission_origin_];
      permission_list_->clear();
      return;
    }
    if (kind != Kind::String)  // depth 3: an entry of one origin's list
      return fail("pole `permissions` musi mieć tablice tekstów jako wartości, a element tablicy jest " +
                  std::string(kind_text(kind)));
    permission_list_->push_back(std::move(*text));
  }

  // The value of one field, at the record's own level.
  void field_value(Kind kind, bool flag) {
    bool const container = kind == Kind::Array || kind == Kind::Object;
    if (field_ < 0) {
      // Unknown keys are ignored with whatever they carry.
      if (container) skip_depth_ = depth_ + 1;
      return;
    }
    auto const f = static_cast<size_t>(field_);
    if (f < kBlockedField) {
      if (kind != Kind::Boolean)
        return fail(std::string("pole `") + kFieldNames[f] + "` musi być wartością true albo false, a jest " +
                    kind_text(kind));
      prefs_.*kSwitches[f] = flag;
    } else if (f == kBlockedField) {
      if (kind != Kind::Array)
        return fail(std::string("pole `blocked` musi być tablicą tekstów, a jest ") + kind_text(kind));
    } else if (kind != Kind::Object) {
      return fail(std::string("pole `permissions` musi być obiektem, a jest ") + kind_text(kind));
    }
  }

  Prefs prefs_;
  std::optional<std::string> error_;
  int depth_ = 0;
  int skip_depth_ = 0;  // depth inside an ignored value; 0 outside one
  bool started_ = false;
  bool object_form_ = true;
  int field_ = -1;  // the field whose value comes next (object form: -1 for an unknown key)
  size_t next_index_ = 0;
  bool seen_[kFieldCount] = {};
  std::string permission_origin_;
  std::vector<std::string>* permission_list_ = nullptr;
};

// Forwards the SAX events of a text that is one Prefs value.
class RecordSax : public json::json_sax_t {
 public:
  explicit RecordSax(PrefsReader& r) : r_(r) {}
  bool null() override {
    r_.scalar(Kind::Null);
    return !r_.failed();
  }
  bool boolean(bool v) override {
    r_.scalar(Kind::Boolean, v);
    return !r_.failed();
  }
  bool number_integer(number_integer_t) override {
    r_.scalar(Kind::Number);
    return !r_.failed();
  }
  bool number_unsigned(number_unsigned_t) override {
    r_.scalar(Kind::Number);
    return !r_.failed();
  }
  bool number_float(number_float_t, string_t const&) override {
    r_.scalar(Kind::Number);
    return !r_.failed();
  }
  bool string(string_t& v) override {
    r_.scalar(Kind::String, false, &v);
    return !r_.failed();
  }
  bool binary(binary_t&) override {
    r_.scalar(Kind::Binary);
    return !r_.failed();
  }
  bool start_object(std::size_t) override {
    r_.start(Kind::Object);
    return !r_.failed();
  }
  bool key(string_t& k) override {
    r_.key(k);
    return !r_.failed();
  }
  bool end_object() override {
    r_.end();
    return !r_.failed();
  }
  bool start_array(std::size_t) override {
    r_.start(Kind::Array);
    return !r_.failed();
  }
  bool end_array() override {
    r_.end();
    return !r_.failed();
  }
  bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&) override {
    r_.syntax_error(position);
    return false;
  }

 private:
  PrefsReader& r_;
};

// Walks a command's argument object and hands the value of each top-level
// member "prefs" to a fresh reader; the last such member counts, as it does
// for the command's other arguments.
class ArgsSax : public json::json_sax_t {
 public:
  std::optional<base::Result<Prefs>> result;
  std::optional<size_t> syntax_error_at;

  bool null() override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Null); });
  }
  bool boolean(bool v) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Boolean, v); });
  }
  bool number_integer(number_integer_t) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Number); });
  }
  bool number_unsigned(number_unsigned_t) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Number); });
  }
  bool number_float(number_float_t, string_t const&) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Number); });
  }
  bool string(string_t& v) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::String, false, &v); });
  }
  bool binary(binary_t&) override {
    return scalar([&](PrefsReader& r) { r.scalar(Kind::Binary); });
  }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (reader_) {
      reader_->key(k);
    } else if (depth_ == 1 && top_is_object_) {
      prefs_next_ = k == "prefs";
    }
    return true;
  }
  bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&) override {
    syntax_error_at = position;
    return false;
  }

 private:
  void begin_value() {
    if (!reader_ && prefs_next_) reader_.emplace();
    prefs_next_ = false;
  }
  void finish_if_done() {
    if (reader_ && reader_->done()) {
      result = reader_->take();
      reader_.reset();
    }
  }
  template <class F>
  bool scalar(F feed) {
    begin_value();
    if (reader_) feed(*reader_);
    finish_if_done();
    return true;
  }
  bool open(Kind kind) {
    begin_value();
    if (reader_) {
      reader_->start(kind);
    } else {
      if (depth_ == 0) top_is_object_ = kind == Kind::Object;
      ++depth_;
    }
    return true;
  }
  bool close() {
    if (reader_) {
      reader_->end();
      finish_if_done();
    } else {
      --depth_;
    }
    return true;
  }

  std::optional<PrefsReader> reader_;
  int depth_ = 0;  // nesting of the argument text outside the prefs value
  bool top_is_object_ = false;
  bool prefs_next_ = false;
};

}  // namespace

base::Result<Prefs> deserialize_prefs(std::string_view json_text) {
  PrefsReader reader;
  RecordSax sax(reader);
  (void)json::sax_parse(json_text.begin(), json_text.end(), &sax);
  return reader.take();
}

nlohmann::json serialize_prefs(Prefs const& p) {
  return {{"private", p.private_},   {"shield", p.shield},
          {"denyCookies", p.denyCookies}, {"gestures", p.gestures},
          {"autoPip", p.autoPip},    {"blockPopups", p.blockPopups},
          {"noAddon", p.noAddon},    {"https", p.https},
          {"autofill", p.autofill},  {"nativePasswords", p.nativePasswords},
          {"blocked", p.blocked},    {"permissions", p.permissions}};
}

base::Result<Prefs> prefs_arg(std::string_view args_text, std::string_view command) {
  ArgsSax sax;
  (void)json::sax_parse(args_text.begin(), args_text.end(), &sax);
  if (sax.syntax_error_at)
    return base::err(shell::invalid_arg_text(
        command, "prefs", record_error("błąd składni JSON na pozycji " + std::to_string(*sax.syntax_error_at))));
  if (!sax.result) return base::err(shell::missing_arg_text(command, "prefs"));
  if (!*sax.result) return base::err(shell::invalid_arg_text(command, "prefs", sax.result->error()));
  return std::move(*sax.result);
}

namespace {
struct ActivePrefs {
  std::mutex mutex;
  Prefs prefs;  // all switches off, nothing blocked, no refusals
};
ActivePrefs& active_prefs() {
  // Made on first use; never destroyed, so hooks firing during exit still
  // find it.
  static ActivePrefs* record = new ActivePrefs();
  return *record;
}
}  // namespace

NavigationRule navigation_rule(std::optional<url::Url> const& u, Prefs const& prefs) {
  // Only http and https with a host get past is_web_url.
  if (!u || !is_web_url(*u)) return NavigationRule::NotWeb;
  // "example.com." is the same site as "example.com" to DNS and to
  // is_web_url, so the blocked list must not be dodged by a trailing dot.
  if (host_in_domain_list(strip_trailing_dots(*u->host), prefs.blocked)) return NavigationRule::Blocked;
  if (prefs.https && u->scheme == "http" && !is_loopback_host(*u)) return NavigationRule::Insecure;
  return NavigationRule::Allow;
}

ActivePrefsLock lock_active_prefs() {
  ActivePrefs& a = active_prefs();
  return ActivePrefsLock{std::unique_lock(a.mutex), a.prefs};
}

void replace_active_prefs(Prefs const& p) {
  Prefs record = p;  // copied before the lock, so the swap is all it guards
  {
    auto locked = lock_active_prefs();
    std::swap(locked.prefs, record);
  }
  // `record` now holds the old lists, freed after the lock is released.
}

}  // namespace zavo
