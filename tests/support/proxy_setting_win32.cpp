#include <windows.h>

#include <cstdint>
#include <optional>

#include "support/proxy_setting.h"

namespace qlmrdl::testing {

// Named rather than anonymous: ProxySetting::Saved holds these types.
namespace proxy_registry {

const wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

struct Value {
  HKEY root;
  const wchar_t* key;
  const wchar_t* name;
  DWORD type;
  std::string data;
};

struct Previous {
  DWORD type = 0;
  std::string data;
};

void Append32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendCounted(std::string& out, const std::string& text) {
  Append32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

std::string Wide(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out + std::string(2, '\0');
}

std::optional<Previous> Read(const Value& value) {
  HKEY key;
  if (RegOpenKeyExW(value.root, value.key, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  Previous previous;
  DWORD size = 0;
  std::optional<Previous> result;
  if (RegQueryValueExW(key, value.name, nullptr, &previous.type, nullptr, &size) == ERROR_SUCCESS) {
    previous.data.resize(size);
    if (RegQueryValueExW(key, value.name, nullptr, &previous.type,
                         reinterpret_cast<BYTE*>(previous.data.data()), &size) == ERROR_SUCCESS) {
      previous.data.resize(size);
      result = previous;
    }
  }
  RegCloseKey(key);
  return result;
}

void Write(HKEY root, const wchar_t* keyName, const wchar_t* name, DWORD type,
           const std::string& data) {
  HKEY key;
  if (RegCreateKeyExW(root, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

void Delete(HKEY root, const wchar_t* keyName, const wchar_t* name) {
  HKEY key;
  if (RegOpenKeyExW(root, keyName, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
}

}  // namespace proxy_registry

using namespace proxy_registry;

struct ProxySetting::Saved {
  std::vector<Value> values;
  std::vector<std::optional<Previous>> previous;
};

ProxySetting::ProxySetting(Scope scope, const std::string& hostAndPort,
                           const std::vector<std::string>& direct)
    : saved_(std::make_unique<Saved>()) {
  std::string bypass;
  for (const std::string& host : direct)
    bypass += (bypass.empty() ? "" : ";") + host;
  if (scope == Scope::Machine) {
    // WinHttpSettings: version 0x18, a zero, flags (2: a named proxy), then the proxy and the
    // bypass list, each as a length and its characters.
    std::string blob;
    Append32(blob, 0x18);
    Append32(blob, 0);
    Append32(blob, 2);
    AppendCounted(blob, hostAndPort);
    AppendCounted(blob, bypass);
    saved_->values.push_back(
        {HKEY_LOCAL_MACHINE, kConnections, L"WinHttpSettings", REG_BINARY, blob});
  } else {
    // The connection's settings (version 0x46, a counter, flags 1 | 2: direct or a named proxy,
    // the proxy, the bypass list, no script), and the values Internet Options writes beside them.
    std::string blob;
    Append32(blob, 0x46);
    Append32(blob, 0);
    Append32(blob, 1 | 2);
    AppendCounted(blob, hostAndPort);
    AppendCounted(blob, bypass);
    AppendCounted(blob, "");
    blob += std::string(32, '\0');
    std::string enabled;
    Append32(enabled, 1);
    saved_->values = {
        {HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings", REG_BINARY, blob},
        {HKEY_CURRENT_USER, kSettings, L"ProxyEnable", REG_DWORD, enabled},
        {HKEY_CURRENT_USER, kSettings, L"ProxyServer", REG_SZ, Wide(hostAndPort)},
        {HKEY_CURRENT_USER, kSettings, L"ProxyOverride", REG_SZ, Wide(bypass)},
    };
  }
  for (const Value& value : saved_->values) {
    saved_->previous.push_back(Read(value));
    Write(value.root, value.key, value.name, value.type, value.data);
  }
}

ProxySetting::~ProxySetting() {
  for (size_t i = 0; i < saved_->values.size(); ++i) {
    const Value& value = saved_->values[i];
    if (const auto& previous = saved_->previous[i])
      Write(value.root, value.key, value.name, previous->type, previous->data);
    else
      Delete(value.root, value.key, value.name);
  }
}

}  // namespace qlmrdl::testing
