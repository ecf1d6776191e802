// SharedValue: a value that several threads read and replace (the patch's file name and its
// randomizer list: the editor thread reads them while a chunk restore or a project save on the
// host's thread rewrites them). Every read is a copy, or a look, taken under the value's own lock;
// every write replaces it under that lock. No reader ever sees a value half written or freed.
#pragma once

#include <mutex>
#include <utility>

namespace grumlet::engine {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : m_value(std::move(value)) {}
  SharedValue(const SharedValue& other) : m_value(other.Get()) {}
  SharedValue& operator=(const SharedValue& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  SharedValue& operator=(T value) {
    Set(std::move(value));
    return *this;
  }

  T Get() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_value;
  }
  operator T() const { return Get(); }
  void Set(T value) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      std::swap(m_value, value);
    }
    // The old value is freed here, outside the lock.
  }
  // Runs f on the value under the lock (f must not reach this value again): a look without a
  // copy, or a change in place. Answers what f answers.
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard<std::mutex> g(m_lock);
    return f(static_cast<const T&>(m_value));
  }
  template <class F>
  auto Update(F&& f) {
    std::lock_guard<std::mutex> g(m_lock);
    return f(m_value);
  }
  friend bool operator==(const SharedValue& a, const T& b) {
    return a.Read([&](const T& v) { return v == b; });
  }

 private:
  mutable std::mutex m_lock;
  T m_value{};
};

}  // namespace grumlet::engine
