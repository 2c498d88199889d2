/*
 * Runs the simulator's network side as one poll loop, which owns the sessions and decides when
 * market steps, resets and blips happen. Other threads reach the sessions by queueing a function
 * with post(), or a reset with reset(), and waking the loop through a pipe; the loop takes both
 * queues under posted_mu_. The constructor already binds the listener, so the port is known before
 * start() runs the loop on its own thread or run() on the caller's. After stop() the loop ends its
 * pass, destroys the sessions and runs whatever work was still queued.
 */
#include "sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <list>
#include <stdexcept>

#include "sim/core.h"
#include "sim/notice.h"
#include "sim/session.h"

namespace twssim {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keeps the flags already set. The accept loop relies on this mode: it ends when accept4 reports
// EAGAIN instead of blocking.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Server::Server(ServerOptions options)
    : core_(std::make_unique<Core>(std::move(options.scenario), options.keep_recording)),
      address_(options.address),
      bound_port_(options.port) {
  // Only checks the address; open_listener() converts it again without looking at the result.
  sockaddr_in probe{};
  if (::inet_pton(AF_INET, address_.c_str(), &probe.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address_);
  open_listener();
  port_ = bound_port_;
  // Neither end blocks: the loop can read until the pipe is empty, and wake() returns even when it
  // is full.
  if (::pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
}

void Server::open_listener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  // Lets a reset bind the same port again while connections from before it linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(bound_port_));
  ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string what = "cannot listen on " + address_ + ":" + std::to_string(bound_port_);
    ::close(listen_fd_);
    // The loop takes -1 to mean "closed, try to reopen", and the destructor skips it.
    listen_fd_ = -1;
    fail(what);
  }
  if (::listen(listen_fd_, 64) != 0) fail("listen");
  // With port 0 the kernel picks a free port at bind, so the real number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  bound_port_ = ntohs(addr.sin_port);  // a reopened listener keeps the port
  set_nonblocking(listen_fd_);
}

// The thread is joined before the descriptors are closed, because the loop polls them until it
// ends.
Server::~Server() {
  stop();
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]})
    if (fd >= 0) ::close(fd);
}

void Server::start() {
  thread_ = std::thread([this] { loop(); });
}

void Server::run() {
  loop();
}

void Server::stop() {
  stopping_ = true;
  wake();
}

// A failed write on a full pipe can be ignored: the unread bytes in it wake the loop anyway.
void Server::wake() {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
}

// Runs fn on the loop thread, or right here when no loop runs. The test of running_ and the push
// share one lock with the end of loop(), so work is never queued after the last time the queue is
// emptied.
void Server::post(std::function<void()> fn) {
  {
    std::lock_guard lock(posted_mu_);
    if (running_) {
      posted_.push_back(std::move(fn));
      wake();
      return;
    }
  }
  fn();  // no loop: nothing else touches the loop state
}

void Server::add_rule(Rule rule) {
  core_->add_rule(std::move(rule));
}
void Server::clear_rules() {
  core_->clear_rules();
}
std::vector<nlohmann::json> Server::recorded() const {
  return core_->recorded();
}
bool Server::wait_recorded(const std::string& msg, std::size_t count,
                           std::chrono::milliseconds timeout) const {
  return core_->wait_recorded(msg, count, timeout);
}

// The action is checked in the caller's thread, so a bad one throws here rather than ending as a
// notice in the loop. The client is looked up when the work runs; an id not connected then is
// ignored.
void Server::send(int client_id, nlohmann::json action) {
  validate_action(action);
  post([this, client_id, action = std::move(action)] {
    auto it = core_->sessions_by_client.find(client_id);
    if (it != core_->sessions_by_client.end()) it->second->run_scripted(action, nullptr);
  });
}

void Server::drop(int client_id) {
  post([this, client_id] {
    auto it = core_->sessions_by_client.find(client_id);
    if (it != core_->sessions_by_client.end()) it->second->close_now();
  });
}

// Has its own queue because begin_reset() needs the session list, which is local to loop(). A
// reset asked for before the loop runs waits for its first pass.
void Server::reset(Reset reset) {
  {
    std::lock_guard lock(posted_mu_);
    requested_resets_.push_back(reset);
  }
  wake();
}

// Takes no lock, so a signal that interrupts a holder of posted_mu_ cannot deadlock. Signals that
// arrive before the loop looks merge into one reset with the default times.
void Server::reset_from_signal() {
  reset_signalled_ = true;
  wake();
}

void Server::blip(Blip blip) {
  post([this, blip] {
    for (auto& [id, session] : core_->sessions_by_client) session->start_blip(blip);
  });
}

// With the default times, a reset at 10 s refuses connections until 15 s and reports ids in use
// until 17 s. A reset during another finds the listener closed already and just sets both times
// anew.
void Server::begin_reset(const Reset& reset, std::list<std::unique_ptr<Session>>& sessions) {
  notice(
      "reset: dropping %zu client(s), refusing connections for %lld ms, then client ids "
      "in use for %lld ms",
      sessions.size(), static_cast<long long>(reset.down.count()),
      static_cast<long long>(reset.in_use.count()));
  for (auto& s : sessions) s->close_now();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  const auto now = Steady::now();
  refuse_until_ = now + reset.down;
  core_->in_use_until = refuse_until_ + reset.in_use;
}

// Runs fn on the loop thread and waits for it, so the captures by reference stay alive; an
// exception from fn is rethrown to the caller. On the loop thread itself fn runs directly, since
// waiting there would block the very loop that has to run it.
void Server::call(std::function<void(Core&)> fn) {
  bool on_loop;
  {
    std::lock_guard lock(posted_mu_);
    on_loop = running_ && loop_thread_ == std::this_thread::get_id();
  }
  if (on_loop) return fn(*core_);
  std::promise<void> done;
  auto result = done.get_future();
  post([&] {
    try {
      fn(*core_);
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}

std::vector<int> Server::clients() {
  std::vector<int> ids;
  call([&](Core& core) {
    for (const auto& [id, session] : core.sessions_by_client) ids.push_back(id);
  });
  return ids;
}

void Server::loop() {
  {
    std::lock_guard lock(posted_mu_);
    running_ = true;
    loop_thread_ = std::this_thread::get_id();
  }
  std::list<std::unique_ptr<Session>> sessions;
  std::vector<pollfd> fds;
  std::vector<Session*> polled;
  int accept_errno = 0;  // the last accept failure reported
  auto market_due = Steady::now();
  constexpr auto kMarketStep = std::chrono::milliseconds(100);
  // Scheduled resets and blips, by when they are due.
  const auto started = Steady::now();
  std::vector<std::pair<Steady::time_point, Reset>> resets;
  for (const auto& r : core_->scenario.resets) resets.emplace_back(started + r.after, r);
  std::vector<std::pair<Steady::time_point, Blip>> blips;
  for (const auto& b : core_->scenario.blips) blips.emplace_back(started + b.after, b);

  while (!stopping_) {
    // Streams and the limit-order book run first; they tell us when they want to run next.
    const auto now = Steady::now();
    // The latest time to wake; each step below can only bring it forward.
    auto next = now + std::chrono::seconds(1);
    {
      std::vector<Reset> asked;
      {
        std::lock_guard lock(posted_mu_);
        asked.swap(requested_resets_);
      }
      if (reset_signalled_.exchange(false)) asked.push_back(Reset{});
      for (auto it = resets.begin(); it != resets.end();) {
        if (it->first <= now) {
          asked.push_back(it->second);
          it = resets.erase(it);
        } else {
          next = std::min(next, it->first);
          ++it;
        }
      }
      for (const auto& r : asked) begin_reset(r, sessions);
      for (auto it = blips.begin(); it != blips.end();) {
        if (it->first <= now) {
          for (auto& s : sessions) s->start_blip(it->second);
          it = blips.erase(it);
        } else {
          next = std::min(next, it->first);
          ++it;
        }
      }
      if (listen_fd_ < 0) {
        if (now >= refuse_until_) {
          try {
            open_listener();
            notice("reset: accepting connections again");
          } catch (const std::exception& e) {
            notice("reset: %s; trying again", e.what());
            // The port may be taken for a moment, so a failed reopen is tried again after 100 ms.
            refuse_until_ = now + std::chrono::milliseconds(100);
          }
        }
        next = std::min(next, refuse_until_);
      }
    }
    if (now >= market_due) {
      std::vector<OrderEvent> events;
      if (core_->orders.has_working_orders()) {
        for (const auto& i : core_->universe)
          if (core_->trading(i))
            core_->orders.on_quote(i, core_->quote(i), core_->now_seconds(), events);
      }
      try {
        core_->route(std::move(events));
      } catch (const std::exception& e) {
        notice("market step failed: %s", e.what());
      }
      // Counted from this pass, not from the old due time, so a late pass is not followed by a
      // burst of catch-up steps.
      market_due = now + kMarketStep;
    }
    next = std::min(next, market_due);
    for (auto& s : sessions) {
      // Write first, then let the streams refill: what they add is then still pending when
      // we poll, so the socket wakes us as soon as it takes more.
      if (s->wants_write()) s->on_writable();
      try {
        next = std::min(next, s->on_timer(now));
      } catch (const std::exception& e) {
        notice("session stream failed: %s", e.what());
        s->close_now();
      }
    }

    fds.clear();
    polled.clear();
    fds.push_back({wake_fds_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});  // -1 while refusing: poll skips it
    for (auto& s : sessions) {
      if (s->closed()) continue;
      short events = POLLIN;
      if (s->wants_write()) events |= POLLOUT;
      // Both vectors grow together: polled[n] belongs to fds[n + 2], after the pipe and the
      // listener.
      fds.push_back({s->fd(), events, 0});
      polled.push_back(s.get());
    }
    // The cast drops fractions, so 7.6 ms left becomes 7, and the added 1 makes poll wait 8 ms
    // rather than wake too early.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Steady::now());
    const int timeout =
        wait.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(wait.count() + 1, 1000));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (stopping_) break;  // a stop goes before any work that came in with it
    // After EINTR the revents are still the zeros set above, so the pass handles no input and goes
    // back to the timers.
    if (ready < 0 && errno != EINTR) {
      notice("poll failed: %s", std::strerror(errno));
      break;
    }

    // The pipe is emptied before the queue is taken: work posted after the swap leaves a new byte
    // that wakes the next poll. The other way round, that byte could be swallowed and the work
    // left waiting.
    if (fds[0].revents & POLLIN) {
      char buf[256];
      while (::read(wake_fds_[0], buf, sizeof buf) > 0) {
      }
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(posted_mu_);
        work.swap(posted_);
      }
      for (auto& fn : work) {
        try {
          fn();
        } catch (const std::exception& e) {
          notice("control request failed: %s", e.what());
        }
      }
    }
    if (listen_fd_ >= 0 && (fds[1].revents & POLLIN)) {
      for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // Out of descriptors the listener stays readable: say so once, not every pass.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != accept_errno) {
            accept_errno = errno;
            notice("cannot accept a connection: %s", std::strerror(errno));
          }
          break;
        }
        accept_errno = 0;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Not in polled yet, so its first input is read in the next pass.
        sessions.push_back(std::make_unique<Session>(*core_, fd));
      }
    }
    for (std::size_t n = 0; n < polled.size(); ++n) {
      Session* s = polled[n];
      const short revents = fds[n + 2].revents;
      // One client's malformed input or failure ends at most that client.
      try {
        if (revents & (POLLIN | POLLHUP | POLLERR)) s->on_readable();
        if (!s->closed() && (revents & POLLOUT)) s->on_writable();
      } catch (const std::exception& e) {
        notice("client %d failed: %s", s->client_id(), e.what());
        s->close_now();
      }
    }
    // Closed sessions are freed only here, after the raw pointers in polled have been used.
    sessions.remove_if([](const std::unique_ptr<Session>& s) { return s->closed(); });
  }
  // Posted work may wait on a promise; run it so no caller hangs after stop().
  sessions.clear();
  // Taking the queue and clearing running_ under one lock leaves no gap: a later post() runs its
  // function itself.
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(posted_mu_);
    work.swap(posted_);
    running_ = false;
  }
  for (auto& fn : work) fn();
}

}  // namespace twssim
