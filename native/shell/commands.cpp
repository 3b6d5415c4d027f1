/*
 * Takes a web view's call as text, parses its arguments and routes it by name: names with the
 * built-in prefix are answered here after a permission check, the rest go to the one installed
 * handler. The checks run in a fixed order, arguments first, then the bytes of the name, then the
 * route, and a failed check rejects the call's reply. The argument readers tell a missing key from
 * an unsuitable value, and both errors name the command and the key.
 */
#include "shell/commands.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "shell/capability.h"
#include "shell/tasks.h"

namespace shell {

Reply::Reply(Settle settle) : Once(std::move(settle), base::err(base::kUnansweredText)) {}

namespace {
std::mutex handler_mutex;
CommandHandler handler;
}  // namespace

void set_command_handler(CommandHandler h) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(h);
}

std::string no_such_command_text(std::string_view name) {
  return "Nie ma polecenia o nazwie \"" + std::string(name) + "\"";
}
std::string missing_arg_text(std::string_view command, std::string_view key) {
  return "Polecenie " + std::string(command) + ": brak wymaganego argumentu \"" + std::string(key) + "\"";
}
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view expected) {
  return "Polecenie " + std::string(command) + ": nieprawidłowy argument \"" + std::string(key) +
         "\": oczekiwano " + std::string(expected);
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The shell's own commands. Only event listening exists; every other
// built-in name is refused by the capability check like any forbidden one.
void run_builtin(CommandCall& call) {
  // Cutting the prefix by length relies on the dispatcher having matched it first. For
  // "shell:event|listen" the rest is "event|listen" and the permission becomes "event:listen";
  // without a bar the rest is used whole.
  std::string_view rest = std::string_view(call.name).substr(kBuiltinPrefix.size());
  auto bar = rest.find('|');
  std::string permission = bar == std::string_view::npos
                               ? std::string(rest)
                               : std::string(rest.substr(0, bar)) + ":" + std::string(rest.substr(bar + 1));
  if (!window_allows(call.caller, permission)) {
    call.reply.reject("Polecenie powłoki " + std::string(rest) + " jest niedozwolone dla tego okna");
    return;
  }
  // One counter serves all windows, so listener numbers do not repeat between them until it wraps;
  // it is atomic because calls may overlap on different threads. The first listener gets 1.
  static std::atomic<uint32_t> next_listener{1};
  if (permission == "event:listen") {
    auto event = arg_text(call.args, call.name, "event");
    if (!event) return call.reply.reject(event.error());
    call.reply.resolve(next_listener++);
  } else if (permission == "event:unlisten") {
    auto event = arg_text(call.args, call.name, "event");
    if (!event) return call.reply.reject(event.error());
    call.reply.resolve(nullptr);
  } else {
    // Reached only when a window was granted a permission that has no branch above; an ungranted
    // name has already been refused.
    call.reply.reject(no_such_command_text(call.name));
  }
}

}  // namespace

void dispatch_bridge_call(std::string caller, std::string name, std::string args_text, Reply reply) {
  CommandCall call{std::move(name), std::move(caller), std::move(args_text), json(), std::move(reply)};
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // meets the same rejection as valid JSON such as [1].
  call.args = json::parse(call.args_text, nullptr, /*allow_exceptions=*/false);
  if (!call.args.is_object()) {
    call.reply.reject("Polecenie " + call.name + ": argumenty muszą być obiektem JSON");
    return;
  }
  // A name is matched as its whole bytes: one with a control character or a
  // replaced lone surrogate in it can only be a forgery of a real name.
  std::string_view called = call.name;
  bool plain = called.find(kReplacementCharacter) == std::string_view::npos;
  // The cast matters where char is signed: byte 0xC5 would read as -59 and fail the test, so names
  // with non-ASCII letters would be refused.
  for (char c : called) plain = plain && static_cast<unsigned char>(c) >= 0x20;
  if (!plain) return call.reply.reject(no_such_command_text(call.name));
  if (called.starts_with(kBuiltinPrefix)) return run_builtin(call);
  CommandHandler h;
  {
    // The handler is copied under the lock and called after it is released, so a slow handler does
    // not block other calls and one that installs a new handler does not deadlock.
    std::lock_guard lock(handler_mutex);
    h = handler;
  }
  if (!h || !h(call)) call.reply.reject(no_such_command_text(call.name));
}

namespace {
json const* find_key(json const& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

template <class T>
base::Result<T> unsigned_arg(json const& args, std::string_view command, std::string_view key, std::string_view what) {
  json const* v = find_key(args, key);
  if (!v) return base::err(missing_arg_text(command, key));
  if (v->is_number_unsigned()) {
    auto n = v->get<uint64_t>();
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  } else if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    auto n = static_cast<uint64_t>(v->get<int64_t>());
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  }
  return base::err(invalid_arg_text(command, key, what));
}
}  // namespace

base::Result<std::string> arg_text(json const& args, std::string_view command, std::string_view key) {
  json const* v = find_key(args, key);
  if (!v) return base::err(missing_arg_text(command, key));
  if (!v->is_string()) return base::err(invalid_arg_text(command, key, "tekstu"));
  return v->get<std::string>();
}

base::Result<bool> arg_bool(json const& args, std::string_view command, std::string_view key) {
  json const* v = find_key(args, key);
  if (!v) return base::err(missing_arg_text(command, key));
  if (!v->is_boolean()) return base::err(invalid_arg_text(command, key, "wartości true albo false"));
  return v->get<bool>();
}

base::Result<uint32_t> arg_u32(json const& args, std::string_view command, std::string_view key) {
  return unsigned_arg<uint32_t>(args, command, key, "liczby całkowitej od 0 do 4294967295");
}

base::Result<uint8_t> arg_u8(json const& args, std::string_view command, std::string_view key) {
  return unsigned_arg<uint8_t>(args, command, key, "liczby całkowitej od 0 do 255");
}

base::Result<std::vector<uint32_t>> arg_u32_array(json const& args, std::string_view command, std::string_view key,
                                            size_t exact_len) {
  json const* v = find_key(args, key);
  if (!v) return base::err(missing_arg_text(command, key));
  std::string what = "tablicy " + std::to_string(exact_len) + " liczb całkowitych od 0 do 4294967295";
  if (!v->is_array() || v->size() != exact_len) return base::err(invalid_arg_text(command, key, what));
  std::vector<uint32_t> out;
  out.reserve(exact_len);
  for (auto const& item : *v) {
    // Wrapping the element in a one-key object lets arg_u32 apply its type and range checks. Its
    // error would name "v", so it is replaced by one naming the real key; a single bad element, as
    // in [1, -2], rejects the whole array.
    json wrapper = {{"v", item}};
    auto n = arg_u32(wrapper, command, "v");
    if (!n) return base::err(invalid_arg_text(command, key, what));
    out.push_back(*n);
  }
  return out;
}

}  // namespace shell
