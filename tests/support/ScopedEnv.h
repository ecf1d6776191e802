// One environment variable set (or unset) for a scope. The value it had before, or its absence,
// comes back on every exit from the scope, the early return of a failed ASSERT included, so one
// failing test cannot leave the variable to the tests after it in the same program.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testenv {

class ScopedEnv {
 public:
  // `value` null: the variable is unset for the scope.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    Set(value);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Another value within the same scope (null: unset); the old value still comes back at the end.
  void Set(const char* value) const {
    if (value)
      ::setenv(m_name.c_str(), value, 1);
    else
      ::unsetenv(m_name.c_str());
  }
  void Set(const std::string& value) const { Set(value.c_str()); }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace testenv
