/*
 * Carries session state from the message loop's callbacks to the threads that wait for it: flags
 * under one mutex, and a condition variable signalled when the session becomes ready or the loop
 * ends.
 */
#include "tws/tools/json_wrapper.h"

namespace tws::tools {

void JsonWrapper::print(const Json& j) {
  // Texts from TWS may hold bytes that are not UTF-8; replace them rather than lose the line.
  out_.write_line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool JsonWrapper::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // A loop that ends first also wakes the wait, so a failed session does not cost the full
  // timeout.
  changed_.wait_for(lock, timeout, [&] { return ready_ || loop_ended_; });
  return ready_;
}

void JsonWrapper::mark_loop_ended() {
  {
    std::lock_guard lock(mu_);
    loop_ended_ = true;
  }
  changed_.notify_all();
}

bool JsonWrapper::wait_loop_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return loop_ended_; });
}

bool JsonWrapper::closed_by_peer() const {
  std::lock_guard lock(mu_);
  return closed_by_peer_;
}

void JsonWrapper::session_ready() {
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  changed_.notify_all();
}

void JsonWrapper::closed() {
  std::lock_guard lock(mu_);
  closed_by_peer_ = true;
}

}  // namespace tws::tools
