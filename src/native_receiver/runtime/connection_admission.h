// How many connections a listener serves at once, in all and from one peer
// address, so that a single source cannot take every slot. Shared by the
// listener thread (admission) and its connection threads (release); thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::runtime {

class ConnectionAdmission : public std::enable_shared_from_this<ConnectionAdmission> {
 public:
  // One admitted connection's hold on the counts, given back once (at the latest
  // when destroyed).
  class Share {
   public:
    Share(std::shared_ptr<ConnectionAdmission> owner, std::string peer_host)
        : owner_(std::move(owner)), peer_host_(std::move(peer_host)) {}
    Share(Share&&) noexcept = default;
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        peer_host_ = std::move(other.peer_host_);
      }
      return *this;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }
    void release();

   private:
    std::shared_ptr<ConnectionAdmission> owner_;
    std::string peer_host_;
  };

  static std::shared_ptr<ConnectionAdmission> create(std::size_t limit, std::size_t per_peer_limit);

  // A share for a connection from `peer_address` ("address:port"), or nothing when
  // the listener holds `limit` connections or that address `per_peer_limit`.
  [[nodiscard]] std::optional<Share> try_admit(std::string_view peer_address);

  std::size_t live() const;

 private:
  ConnectionAdmission(std::size_t limit, std::size_t per_peer_limit)
      : limit_(limit), per_peer_limit_(per_peer_limit) {}
  void release(const std::string& peer_host);

  const std::size_t limit_;
  const std::size_t per_peer_limit_;
  mutable std::mutex mutex_;
  std::size_t live_ = 0;                         // guarded by mutex_
  std::map<std::string, std::size_t> per_peer_;  // guarded by mutex_; no zero counts
};

// The address part of a peer address text: "192.168.1.20" of "192.168.1.20:50000",
// "[fe80::1]" of "[fe80::1]:50000".
std::string_view peer_host(std::string_view peer_address);

}  // namespace corvanta::native_receiver::runtime
