#pragma once
// Names shared by the page scripts in native/resources and the code that
// prepares and runs them in page views: the placeholders to replace before a
// script is used, the one-line scripts, and the call into the page bridge.
// Every script here and page_command_call run in the page bridge's own script
// world, where its globals live.

#include <string>
#include <string_view>

namespace zavo {

// In page_bridge_js: replaced by the tab's bridge host, then the policy object.
inline constexpr char kBridgePlaceholderHost[] = "zavo-bridge.invalid";
inline constexpr char kBridgePrefsPlaceholder[] = "__ZAVO_PREFS__";
// In autofill_js: replaced by the JSON array [origin, user, password].
inline constexpr char kAutofillArgsPlaceholder[] = "ARGS";

inline constexpr char kZenOnScript[] = "window.__zavoZen=true";
inline constexpr char kZenOffScript[] = "window.__zavoZen=false";
inline constexpr char kHistoryBackScript[] = "history.back()";
inline constexpr char kHistoryForwardScript[] = "history.forward()";

// window.__zavoCommand?.('<op>',<n>): does nothing in a document the bridge
// never reached. op is one of the fixed page-command names, never page text.
inline std::string page_command_call(std::string_view op, unsigned n) {
  std::string call = "window.__zavoCommand?.('";
  call.append(op);
  call += "',";
  call += std::to_string(n);
  call += ')';
  return call;
}

}  // namespace zavo
