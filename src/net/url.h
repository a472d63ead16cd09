// Splitting a URL into what a request needs, without escaping or unescaping anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlmrdl {

struct UrlParts {
  std::u16string host;  // as written; IPv6 literals keep their brackets
  uint16_t port = 0;    // the URL's own, or 443 / 80
  std::u16string path;  // path, query and anything after, as written; "/" when empty
  bool secure = false;  // https
};

// "code 302" for a URL that cannot be split, "code 303" for a scheme other than http and
// https, "code 304" for http when plain HTTP is not allowed.
UrlParts SplitUrl(std::u16string_view url, bool allowPlainHttp);

// The URL rebuilt from its parts, with the port always written out.
std::string JoinUrl(const UrlParts& parts);

// A redirect's Location (absolute, scheme-relative, absolute-path or relative) resolved against
// the URL it came from, as a browser would; "." and ".." segments of the path are removed.
std::u16string ResolveUrl(const UrlParts& base, std::u16string_view reference);

}  // namespace qlmrdl
