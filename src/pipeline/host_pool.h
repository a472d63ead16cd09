// The hosts a job's parts can come from: the manifest's own, those of the build or the command
// line, and the manifest's mirrors. Every piece of host-specific behaviour lives here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlmrdl {

// Whether the parts' names can be appended to `base`: an absolute https URL (http too when
// `allowPlainHttp`) with a host, ending in "/", of printable ASCII without blank, query or
// fragment (a name beyond ASCII must come in its punycode form). Anything else is never followed.
bool IsHostBase(std::u16string_view base, bool allowPlainHttp);

// A ';'-separated list of bases, as a build setting holds it; empty entries are dropped.
std::vector<std::u16string> SplitHostList(std::string_view list);

// The manifest's own base first (always one of them), then `own` (build or command line), then
// the manifest's `mirrors`; entries that are not IsHostBase, and repeats, are skipped.
std::vector<std::u16string> JobHosts(std::u16string manifestBase,
                                     const std::vector<std::u16string>& own,
                                     const std::vector<std::string>& mirrors, bool allowPlainHttp);

}  // namespace qlmrdl
