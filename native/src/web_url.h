#pragma once
// What counts as a public web address, loopback hosts and domain lists.

#include <string>
#include <string_view>
#include <vector>

#include "src/url.h"

namespace zavo {

bool is_web_url(url::Url const& u);
bool is_loopback_host(url::Url const& u);
bool host_in_domain_list(std::string_view host, std::vector<std::string> const& list);
// A blocked-list entry as the host it names: lower case, IDNA to ASCII, the
// leading and trailing dots trimmed, so "Bücher.Example." matches the host
// "xn--bcher-kva.example". An entry that is no host at all is only lowered
// and trimmed (it then matches nothing a URL can carry).
std::string canonical_domain_entry(std::string_view entry);
// Removes every trailing "." of a host before a blocked-list test.
std::string_view strip_trailing_dots(std::string_view host);

}  // namespace zavo
