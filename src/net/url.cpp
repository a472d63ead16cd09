#include "net/url.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace qlmrdl {

namespace {

// Folds only A to Z, so the result does not depend on the locale and other characters must match
// exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The text before the first colon has to be a whole scheme, starting with a letter. "a/b:c" fails
// on the slash and stays a relative path, while "host:8080/x" passes with "host" as its scheme.
bool HasScheme(std::u16string_view reference) {
  const size_t colon = reference.find(u':');
  if (colon == std::u16string_view::npos || colon == 0)
    return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = reference[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!(letter || (i > 0 && other)))
      return false;
  }
  return true;
}

// RFC 3986's remove_dot_segments, on the path alone; the query and fragment pass unchanged.
std::u16string RemoveDotSegments(std::u16string_view target) {
  // With no query or fragment the search gives npos, which min turns into the full length.
  const size_t pathEnd = std::min(target.find_first_of(u"?#"), target.size());
  std::u16string_view in = target.substr(0, pathEnd);
  std::u16string out;
  // Each pass shortens the input, so the loop ends. "/a/b/../c" copies "/a" and "/b", then "/../"
  // drops "/b" and leaves "/c", giving "/a/c".
  while (!in.empty()) {
    if (in.starts_with(u"../")) {
      in.remove_prefix(3);
    } else if (in.starts_with(u"./")) {
      in.remove_prefix(2);
    } else if (in.starts_with(u"/./")) {
      // Two of the three characters go; the second slash stays to open the next segment.
      in.remove_prefix(2);
    } else if (in == u"/.") {
      in = u"/";
    } else if (in.starts_with(u"/../") || in == u"/..") {
      in = in.size() == 3 ? std::u16string_view(u"/") : in.substr(3);
      // The last copied segment goes together with its slash. When nothing has been copied, the
      // erase does nothing, so surplus ".." segments stop at the root.
      const size_t slash = out.rfind(u'/');
      out.erase(slash == std::u16string::npos ? 0 : slash);
    } else if (in == u"." || in == u"..") {
      in = {};
    } else {
      // The search skips position 0 because a segment carries its leading slash; finding that
      // slash would give a length of 0 and an endless loop.
      const size_t next = in.find(u'/', 1);
      const size_t n = next == std::u16string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  out.append(target.substr(pathEnd));
  return out;
}

}  // namespace

std::u16string ResolveUrl(const UrlParts& base, std::u16string_view reference) {
  // An absolute reference is returned as written, whatever its scheme.
  if (HasScheme(reference))
    return std::u16string(reference);
  const std::u16string scheme = base.secure ? u"https:" : u"http:";
  if (reference.starts_with(u"//"))
    return scheme + std::u16string(reference);
  std::u16string url = scheme + u"//" + base.host + u":" + Utf8ToWide(std::to_string(base.port));
  const std::u16string_view basePath(base.path);
  const size_t basePathEnd = std::min(basePath.find_first_of(u"?#"), basePath.size());
  if (reference.empty()) {
    // An empty reference means the same document: the base's query is kept, its fragment dropped.
    url.append(basePath.substr(0, std::min(basePath.find(u'#'), basePath.size())));
  } else if (reference.front() == u'/') {
    url.append(RemoveDotSegments(reference));
  } else if (reference.front() == u'?') {
    // The new query replaces the base's, so the copy stops before the old one.
    url.append(basePath.substr(0, basePathEnd));
    url.append(reference);
  } else if (reference.front() == u'#') {
    url.append(basePath.substr(0, std::min(basePath.find(u'#'), basePath.size())));
    url.append(reference);
  } else {
    // The search stays before the query, which may hold slashes of its own. Base "/a/b?x=/y" with
    // "../c" merges to "/a/../c" and resolves to "/c".
    const size_t lastSlash = basePath.substr(0, basePathEnd).rfind(u'/');
    std::u16string merged(basePath.substr(0, lastSlash + 1));
    merged.append(reference);
    url.append(RemoveDotSegments(merged));
  }
  return url;
}

UrlParts SplitUrl(std::u16string_view url, bool allowPlainHttp) {
  const size_t schemeEnd = url.find(u"://");
  if (schemeEnd == std::u16string_view::npos || schemeEnd == 0)
    ThrowError(ErrorCode::kUrlNotSplit);
  const std::u16string_view scheme = url.substr(0, schemeEnd);
  for (char16_t c : scheme) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!ok)
      ThrowError(ErrorCode::kUrlNotSplit);
  }

  UrlParts parts;
  if (EqualsIgnoringAsciiCase(scheme, u"https")) {
    parts.secure = true;
    parts.port = 443;
  } else if (EqualsIgnoringAsciiCase(scheme, u"http")) {
    parts.port = 80;
  } else {
    ThrowError(ErrorCode::kUrlSchemeRefused);
  }
  if (!parts.secure && !allowPlainHttp)
    ThrowError(ErrorCode::kPlainHttpRefused);

  std::u16string_view rest = url.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of(u"/?#");
  std::u16string_view authority = rest.substr(0, authorityEnd);
  const std::u16string_view tail =
      authorityEnd == std::u16string_view::npos ? std::u16string_view() : rest.substr(authorityEnd);

  // Credentials in the URL are not used.
  if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::u16string_view host = authority;
  std::u16string_view port;
  if (!authority.empty() && authority.front() == u'[') {
    const size_t close = authority.find(u']');
    if (close == std::u16string_view::npos)
      ThrowError(ErrorCode::kUrlNotSplit);
    host = authority.substr(0, close + 1);
    const std::u16string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != u':')
        ThrowError(ErrorCode::kUrlNotSplit);
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(u':'); colon != std::u16string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty())
    ThrowError(ErrorCode::kUrlNotSplit);
  for (char16_t c : host) {
    if (c <= u' ' || c == u'\\')
      ThrowError(ErrorCode::kUrlNotSplit);
  }
  if (!port.empty()) {
    uint32_t value = 0;
    for (char16_t c : port) {
      if (c < u'0' || c > u'9')
        ThrowError(ErrorCode::kUrlNotSplit);
      value = value * 10 + static_cast<uint32_t>(c - u'0');
      if (value > 65535)
        ThrowError(ErrorCode::kUrlNotSplit);
    }
    if (value == 0)
      ThrowError(ErrorCode::kUrlNotSplit);
    parts.port = static_cast<uint16_t>(value);
  }
  parts.host.assign(host);
  parts.path.assign(tail);
  // A request target must start with "/", also when the URL goes straight to its query.
  if (parts.path.empty() || parts.path.front() != u'/')
    parts.path.insert(0, u"/");
  return parts;
}

std::string JoinUrl(const UrlParts& parts) {
  return std::string(parts.secure ? "https://" : "http://") + WideToUtf8(parts.host) + ":" +
         std::to_string(parts.port) + WideToUtf8(parts.path);
}

}  // namespace qlmrdl
