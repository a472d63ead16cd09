#include "pipeline/host_pool.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "net/http_range.h"
#include "net/url.h"

namespace qlmrdl {

bool IsHostBase(std::u16string_view base, bool allowPlainHttp) {
  if (base.empty() || base.back() != u'/')
    return false;
  for (const char16_t c : base) {
    if (c <= u' ' || c >= 0x7F || c == u'?' || c == u'#')
      return false;
  }
  const std::u16string_view https = u"https://", http = u"http://";
  const bool secure = base.starts_with(https);
  if (!secure && !base.starts_with(http))
    return false;
  const size_t hostStart = secure ? https.size() : http.size();
  if (hostStart >= base.size() || base[hostStart] == u'/')
    return false;  // no host
  try {
    const UrlParts parts = SplitUrl(base, allowPlainHttp);
    return !parts.host.empty();
  } catch (const DlException&) {
    return false;
  }
}

std::vector<std::u16string> SplitHostList(std::string_view list) {
  std::vector<std::u16string> bases;
  while (!list.empty()) {
    const size_t end = std::min(list.find(';'), list.size());
    if (end > 0)
      bases.push_back(Utf8ToWide(std::string(list.substr(0, end))));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return bases;
}

std::vector<std::u16string> JobHosts(std::u16string manifestBase,
                                     const std::vector<std::u16string>& own,
                                     const std::vector<std::string>& mirrors, bool allowPlainHttp) {
  std::vector<std::u16string> hosts{std::move(manifestBase)};
  auto add = [&](std::u16string base) {
    if (IsHostBase(base, allowPlainHttp) &&
        std::find(hosts.begin(), hosts.end(), base) == hosts.end()) {
      hosts.push_back(std::move(base));
    }
  };
  for (const std::u16string& base : own)
    add(base);
  for (const std::string& base : mirrors) {
    try {
      add(Utf8ToWide(base));
    } catch (const std::exception&) {
      // Not text we can read: not a base either.
    }
  }
  return hosts;
}

}  // namespace qlmrdl

namespace qlmrdl {

HostPool::HostPool(std::vector<std::u16string> bases, const HttpTimeouts& timeouts)
    : retryPause_(timeouts.retryPause), pause_(timeouts.pause) {
  for (std::u16string& base : bases)
    hosts_.push_back({.base = std::move(base)});
}

std::u16string HostPool::Url(size_t host, std::u16string_view name) const {
  return hosts_[host].base + std::u16string(name);
}

size_t HostPool::Take(size_t part) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  double fastest = 0;
  for (const Host& h : hosts_)
    fastest = std::max(fastest, h.rate);
  size_t best = SIZE_MAX;
  double bestCost = 0;
  for (size_t i = 0; i < hosts_.size(); ++i) {
    const Host& h = hosts_[i];
    if (h.asideUntil > now || Marked(h.distrusted, part))
      continue;
    const double rate = h.rate > 0 ? h.rate : (fastest > 0 ? fastest : 1);
    const double cost = (h.busy + 1) / rate;
    if (best == SIZE_MAX || cost < bestCost) {
      best = i;
      bestCost = cost;
    }
  }
  if (best == SIZE_MAX) {
    for (size_t i = 0; i < hosts_.size(); ++i) {
      if (Marked(hosts_[i].distrusted, part))
        continue;
      if (best == SIZE_MAX || hosts_[i].asideUntil < hosts_[best].asideUntil)
        best = i;
    }
  }
  if (best == SIZE_MAX)
    ThrowError(ErrorCode::kPartDigestMismatch);  // no host left with a copy to trust
  ++hosts_[best].busy;
  return best;
}

void HostPool::Give(size_t host, uint64_t bytes, Clock::duration took, bool failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  Host& h = hosts_[host];
  --h.busy;
  if (failed) {
    const unsigned doublings = std::min(h.failures, 4u);
    ++h.failures;
    h.asideUntil =
        Clock::now() + std::min<Clock::duration>(kSetAside * (1u << doublings), kMostSetAside);
    return;
  }
  h.failures = 0;
  h.asideUntil = {};
  const double seconds = std::chrono::duration<double>(took).count();
  if (bytes > 0 && seconds > 0) {
    const double sample = static_cast<double>(bytes) / seconds;
    h.rate = h.rate > 0 ? 0.7 * h.rate + 0.3 * sample : sample;
  }
}

void HostPool::PauseAfterRound(const AbortSignal& abort) const {
  pause_(retryPause_, abort);
}

void HostPool::Mark(std::vector<bool>& parts, size_t part) {
  if (parts.size() <= part)
    parts.resize(part + 1);
  parts[part] = true;
}

void HostPool::Served(size_t part, size_t host) {
  std::lock_guard<std::mutex> lock(mutex_);
  Mark(hosts_[host].served, part);
}

bool HostPool::Distrust(size_t part) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool marked = false, left = false;
  for (Host& h : hosts_) {
    if (Marked(h.served, part)) {
      Mark(h.distrusted, part);
      h.served[part] = false;
      marked = true;
    }
    left = left || !Marked(h.distrusted, part);
  }
  startOver_ = startOver_ || (marked && left);
  return marked && left;
}

bool HostPool::TakeStartOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!startOver_)
    return false;
  startOver_ = false;
  // A new pass: only the hosts that send a part in it answer for that part's digest.
  for (Host& h : hosts_)
    h.served.clear();
  return true;
}

bool HostPool::SetAside(size_t host) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_[host].asideUntil > Clock::now();
}

double HostPool::Rate(size_t host) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_[host].rate;
}

HostedBody::HostedBody(HostPool& pool, HttpClient& client, size_t part, std::u16string name,
                       uint64_t partSize, uint64_t begin, uint64_t end, std::stop_token stop)
    : pool_(pool),
      client_(client),
      part_(part),
      name_(std::move(name)),
      partSize_(partSize),
      next_(begin),
      end_(end),
      stop_(std::move(stop)) {}

HostedBody::~HostedBody() {
  response_.reset();
  if (holding_)
    Release(false);  // given up by its reader, not failed
}

void HostedBody::Release(bool failed) {
  holding_ = false;
  pool_.Give(host_, fromHost_, HostPool::Clock::now() - since_, failed);
}

void HostedBody::Failed() {
  Release(true);
  response_.reset();
  ++failures_;
  if (failures_ >= kHttpAttempts * pool_.Count())
    throw;  // the last host's own error
  if (failures_ % pool_.Count() == 0)
    pool_.PauseAfterRound(AbortSignal(client_.abortRequested, stop_));
}

void HostedBody::Open() {
  const AbortSignal abort(client_.abortRequested, stop_);
  while (!response_) {
    if (abort.Raised())
      ThrowCancelled();
    host_ = pool_.Take(part_);
    holding_ = true;
    since_ = HostPool::Clock::now();
    fromHost_ = 0;
    try {
      OpenOn(host_);
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      Failed();
    }
  }
}

void HostedBody::OpenOn(size_t host) {
  const std::u16string url = pool_.Url(host, name_);
  if (next_ == 0 && end_ == partSize_) {
    response_ = client_.OpenOnce(url, stop_);
  } else {
    response_ = client_.OpenRangeOnce(url, next_, end_ - 1, stop_);
    if (response_->statusCode == 206) {
      if (!AnswersExactly(response_->contentRange, response_->contentLength, next_, end_ - 1,
                          partSize_)) {
        ThrowError(ErrorCode::kPartLengthMismatch);
      }
      return;
    }
  }
  if (response_->statusCode != 200 ||
      (response_->contentLength != UINT64_MAX && response_->contentLength != partSize_)) {
    ThrowError(ErrorCode::kPartLengthMismatch);
  }
  // The whole file from a host that ignores the range: what comes before `next_` is dropped.
  std::vector<uint8_t> scratch(next_ > 0 ? 1 << 16 : 0);
  for (uint64_t left = next_; left > 0;) {
    const uint64_t got = response_->Read(scratch.data(), std::min<uint64_t>(left, scratch.size()));
    if (got == 0)
      ThrowError(ErrorCode::kPartCutShort);
    left -= got;
  }
}

uint64_t HostedBody::Read(uint8_t* buffer, uint64_t capacity) {
  capacity = std::min(capacity, end_ - next_);
  while (capacity > 0) {
    Open();
    try {
      const uint64_t got = response_->Read(buffer, capacity);
      if (got == 0)
        ThrowError(ErrorCode::kPartCutShort);
      if (fromHost_ == 0)
        pool_.Served(part_, host_);
      next_ += got;
      fromHost_ += got;
      failures_ = 0;
      if (next_ == end_) {
        response_.reset();
        Release(false);
      }
      return got;
    } catch (const CancelledException&) {
      throw;
    } catch (const std::exception&) {
      Failed();
    }
  }
  return 0;
}

std::string HostedBody::Validator() const {
  return response_ ? response_->validator : std::string();
}

}  // namespace qlmrdl
