/*
 * Counts live connections in all and per peer host under one mutex. try_admit raises both counts
 * and hands out a Share, and releasing that Share lowers them again, on whichever thread it
 * happens. Each Share holds the admission object alive until then.
 */
#include "native_receiver/runtime/connection_admission.h"

namespace corvanta::native_receiver::runtime {

void ConnectionAdmission::Share::release() {
  // An empty owner_ means the share was moved from or already released, so repeated calls lower
  // the counts only once.
  if (owner_) owner_->release(peer_host_);
  owner_.reset();
}

std::shared_ptr<ConnectionAdmission> ConnectionAdmission::create(std::size_t limit,
                                                                 std::size_t per_peer_limit) {
  return std::shared_ptr<ConnectionAdmission>(new ConnectionAdmission(limit, per_peer_limit));
}

std::optional<ConnectionAdmission::Share> ConnectionAdmission::try_admit(std::string_view peer_address) {
  std::string host(peer_host(peer_address));
  std::lock_guard lock(mutex_);
  if (live_ >= limit_) return std::nullopt;
  std::size_t& from_peer = per_peer_[host];
  if (from_peer >= per_peer_limit_) {
    // The lookup above inserts a zero entry for a new host; with a per-peer limit of 0 it must be
    // removed again.
    if (from_peer == 0) per_peer_.erase(host);
    return std::nullopt;
  }
  ++from_peer;
  ++live_;
  // The temporary Share is destroyed while the mutex is still held. Moving it into the result
  // empties its owner_, so its destructor does not call release and lock the mutex a second time.
  return Share(shared_from_this(), std::move(host));
}

std::size_t ConnectionAdmission::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void ConnectionAdmission::release(const std::string& peer_host) {
  std::lock_guard lock(mutex_);
  --live_;
  if (auto found = per_peer_.find(peer_host); found != per_peer_.end() && --found->second == 0) {
    per_peer_.erase(found);
  }
}

std::string_view peer_host(std::string_view peer_address) {
  // Cuts at the last colon, so the colons inside a bracketed IPv6 address are kept.
  const auto colon = peer_address.rfind(':');
  return colon == std::string_view::npos ? peer_address : peer_address.substr(0, colon);
}

}  // namespace corvanta::native_receiver::runtime
