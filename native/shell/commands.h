#pragma once
// A named command call as the bridge hands it to the program's handler, and
// the parsing of its named arguments.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/once.h"
#include "base/result.h"

namespace shell {

using json = nlohmann::json;

// Settles the interface's promise exactly once; safe from any thread. A reply
// dropped unanswered rejects the promise so nothing waits for ever.
class Reply : public base::Once<base::Result<json>> {
 public:
  using Settle = std::function<void(base::Result<json>)>;
  Reply() = default;
  explicit Reply(Settle settle);

  void resolve(json value) { answer(base::Result<json>(std::move(value))); }
  void reject(std::string text) { answer(base::err(std::move(text))); }
  void settle(base::Result<json> result) { answer(std::move(result)); }
};

struct CommandCall {
  std::string name;
  std::string caller;     // label of the calling web view
  std::string args_text;  // the named-argument object as JSON text
  json args;              // the same, parsed
  Reply reply;
};

// The program's handler: true when it took the call.
using CommandHandler = std::function<bool(CommandCall&)>;
void set_command_handler(CommandHandler handler);

// Entry from the engine's bridge, [ui]: parses the argument text, offers the
// call to the handler, and rejects it when no command has that name.
void dispatch_bridge_call(std::string caller, std::string name, std::string args_text, Reply reply);

// The shell's own rejection texts.
std::string no_such_command_text(std::string_view name);
std::string missing_arg_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view expected);

// Named-argument readers; each names the command and the key in its error.
base::Result<std::string> arg_text(json const& args, std::string_view command, std::string_view key);
base::Result<bool> arg_bool(json const& args, std::string_view command, std::string_view key);
base::Result<uint32_t> arg_u32(json const& args, std::string_view command, std::string_view key);
base::Result<uint8_t> arg_u8(json const& args, std::string_view command, std::string_view key);
base::Result<std::vector<uint32_t>> arg_u32_array(json const& args, std::string_view command, std::string_view key,
                                            size_t exact_len);

}  // namespace shell
