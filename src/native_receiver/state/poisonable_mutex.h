// A mutex that remembers a holder that failed: when a guard is released while an
// exception unwinds, the mutex is marked poisoned and every later lock attempt
// reports that instead of handing out state that may be half-changed. Callers turn
// a poisoned lock into their own error text ("receiver lock failed").
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace corvanta::native_receiver::state {

// Holds the data that a PoisonableMutex guards, with access only through a Guard.
template <typename T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

    // Releases the lock early (for file work outside the lock); the guard is then empty.
    void unlock() {
      lock_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guard(Poisonable* owner, std::try_to_lock_t)
        : owner_(owner), lock_(owner->mutex_, std::try_to_lock), exceptions_at_entry_(std::uncaught_exceptions()) {
      if (!lock_.owns_lock()) owner_ = nullptr;
    }

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Poisonable() = default;
  template <typename... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Blocks until the lock is free; nothing when a former holder failed while holding it.
  [[nodiscard]] std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }
  // Takes the lock only when it is free at once; nothing when it is held or poisoned.
  [[nodiscard]] std::optional<Guard> try_lock() {
    Guard guard(this, std::try_to_lock);
    if (guard.owner_ == nullptr || poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  // For tests of the failure texts: marks the lock as if a holder had failed.
  void poison_for_test() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace corvanta::native_receiver::state
