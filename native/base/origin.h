#pragma once
// The shell's own scheme and the three internal hosts under ".localhost"
// (interface, embedded files, command channel). No page view, pop-out,
// download or launch address may use these hosts.

namespace base {

inline constexpr char kScheme[] = "zavo";
inline constexpr char kInterfaceHost[] = "zavo.localhost";
inline constexpr char kFilesHost[] = "files.zavo.localhost";
inline constexpr char kIpcHost[] = "ipc.zavo.localhost";
inline constexpr char const* kInternalHosts[] = {kInterfaceHost, kFilesHost, kIpcHost};

// The address of the interface page.
inline constexpr char kInterfaceUrl[] = "zavo://zavo.localhost/index.html";

}  // namespace base
