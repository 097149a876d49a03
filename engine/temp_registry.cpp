#include "engine/temp_registry.h"

#include <mutex>
#include <set>

#include "platform/platform.h"

namespace pixmill {

namespace {
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::multiset<std::string>& Registry() {
  static std::multiset<std::string> paths;
  return paths;
}
bool ending = false;  // guarded by RegistryMutex()
}  // namespace

bool RegisterTempFile(const std::string& path) {
  std::lock_guard lock(RegistryMutex());
  if (ending) {
    platform::RemoveFile(path);
    return false;
  }
  Registry().insert(path);
  return true;
}

void UnregisterTempFile(const std::string& path) {
  std::lock_guard lock(RegistryMutex());
  const auto it = Registry().find(path);
  if (it != Registry().end()) Registry().erase(it);
}

void RemoveRegisteredTempFiles() {
  std::lock_guard lock(RegistryMutex());
  ending = true;
  for (const auto& path : Registry()) platform::RemoveFile(path);
  Registry().clear();
}

}  // namespace pixmill
