#include "tws/client/eclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tws/client/console_line.h"
#include "tws/fields/walk.h"
#include "tws/messages/decoder.h"
#include "tws/wire/handshake.h"
#include "tws/wire/reader.h"

namespace tws {
namespace {

using Clock = std::chrono::steady_clock;

// One read takes what the kernel holds, up to the free part of a buffer of this size: a
// burst of ticks in a few syscalls. Measured on a flat-out stream, reads of up to 2 MB drain
// it about a quarter faster than reads of up to 256 KB or 1 MB; it costs one buffer of that
// size per connection. A read asks for at least kMinRead free bytes, so a frame cut at the
// buffer's end moves to the front instead of growing the buffer.
constexpr std::size_t kReadBuffer = 2 * 1024 * 1024;
constexpr std::size_t kMinRead = 64 * 1024;

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Non-blocking connect bounded by the deadline; returns the connected (blocking) socket
// or -1 with `why` set.
int connect_with_deadline(const std::string& host, int port, Clock::time_point deadline,
                          std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    why = ::gai_strerror(rc);
    return -1;
  }
  int result = -1;
  why = "no address";
  for (addrinfo* ai = found; ai != nullptr && result < 0; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      do {
        rc = ::poll(&p, 1, remaining_ms(deadline));
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) {
        why = "connect timed out";
        ::close(fd);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc < 0) {
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result = fd;
  }
  ::freeaddrinfo(found);
  return result;
}

bool send_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// TWS counts messages as they arrive. A frame written a little after its slot, or held up
// on the way, would share TWS's second with the one sent a second after that slot; the
// margin keeps them a second apart as TWS sees them (50 a second become about 47.6).
constexpr std::chrono::milliseconds kTwsSecond{1050};

}  // namespace

EClient::EClient(EWrapper* wrapper)
    : wrapper_(wrapper), decoder_(std::make_unique<messages::Decoder>(*wrapper)) {
  pacer_.set_window(kTwsSecond);
}

EClient::~EClient() {
  disconnect();
  // Owners often never join the loop thread; wait here until run() has let go of us.
  std::unique_lock lock(state_mu_);
  if (loop_thread_ != std::this_thread::get_id())
    run_done_cv_.wait(lock, [&] { return !loop_running_; });
}

bool EClient::useProtoBuf(int /*msgId*/) {
  return false;
}

void EClient::setConnectTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(state_mu_);
  connect_timeout_ = timeout;
}

void EClient::setMaxMessagesPerSecond(int limit) {
  setMessageRate(limit, kTwsSecond);
}

void EClient::setMessageRate(int limit, std::chrono::milliseconds window) {
  std::lock_guard lock(send_mu_);
  pacer_.set_window(window);
  pacer_.set_limit(limit);
}

void EClient::setOptionalCapabilities(const std::string& capabilities) {
  std::lock_guard lock(state_mu_);
  optional_capabilities_ = capabilities;
}

// Read by the loop without a lock: set before connect, so before run() starts.
void EClient::setConsole(Console console) {
  console_ = std::move(console);
}

bool EClient::isConnected() const {
  std::lock_guard lock(state_mu_);
  return connected_;
}

int EClient::serverVersion() const {
  std::lock_guard lock(state_mu_);
  return server_version_;
}

std::string EClient::TwsConnectionTime() const {
  std::lock_guard lock(state_mu_);
  return connection_time_;
}

void EClient::fail_connect(const std::string& host, int port, const std::string& why) {
  wrapper_->error(-1, 0, ClientErrors::kConnectFail,
                  "Couldn't connect to TWS at " + host + ":" + std::to_string(port) + ": " + why,
                  "");
}

bool EClient::read_hello(int fd, Clock::time_point deadline, int& version, std::string& time,
                         std::string& why) {
  for (;;) {
    std::optional<std::string_view> frame;
    try {
      frame = frames_.next();
    } catch (const wire::FramingError& e) {
      why = std::string("bad greeting: ") + e.what();
      return false;
    }
    if (frame) {
      try {
        wire::Reader r(*frame);
        fields::ServerHello hello;
        fields::server_hello_fields(r, hello, 0);
        version = hello.serverVersion;
        time = hello.connectionTime;
        return true;
      } catch (const wire::DecodeError& e) {
        why = std::string("bad greeting: ") + e.what();
        return false;
      }
    }
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, remaining_ms(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      why = "no greeting from the server in time";
      return false;
    }
    auto space = frames_.prepare(4096);
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n == 0 ? "the server closed the connection during the greeting" : std::strerror(errno);
      return false;
    }
    frames_.commit(static_cast<std::size_t>(n));
  }
}

bool EClient::connect(const std::string& host, int port, int clientId) {
  std::chrono::milliseconds timeout;
  std::string capabilities;
  bool already = false;
  {
    std::unique_lock lock(state_mu_);
    // A loop of an earlier connection may still be on its way out; let it finish, so
    // the run() of this connection is not turned away.
    if (loop_thread_ != std::this_thread::get_id()) {
      run_done_cv_.wait(lock, [&] { return !loop_running_ || fd_ >= 0; });
    }
    already = fd_ >= 0;
    timeout = connect_timeout_;
    capabilities = optional_capabilities_;
    if (!already) {
      closing_ = false;
      stop_requested_.store(false, std::memory_order_release);
    }
  }
  if (already) {
    // Leaves the running connection alone.
    wrapper_->error(-1, 0, ClientErrors::kAlreadyConnected, "Already connected", "");
    return false;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string why;
  // An empty host means this machine, as in the broker's clients.
  const int fd = connect_with_deadline(host.empty() ? "127.0.0.1" : host, port, deadline, why);
  if (fd < 0) {
    fail_connect(host, port, why);
    return false;
  }
  frames_ = wire::FrameReader(wire::kMaxFrameSize, kReadBuffer);
  int version = 0;
  std::string time;
  if (!send_all(fd, wire::handshake_greeting(kMinClientVersion, kMaxClientVersion)) ||
      !read_hello(fd, deadline, version, time, why)) {
    ::close(fd);
    fail_connect(host, port, why.empty() ? std::string(std::strerror(errno)) : why);
    return false;
  }
  if (version < kMinServerVersion || version > kMaxClientVersion) {
    ::close(fd);
    const std::string where = host + ":" + std::to_string(port);
    wrapper_->error(-1, 0, ClientErrors::kUpdateTws,
                    version < kMinServerVersion
                        ? "The TWS at " + where +
                              " is out of date and must be upgraded: server version " +
                              std::to_string(version) + ", this client needs at least " +
                              std::to_string(kMinServerVersion)
                        : "Unsupported server version " + std::to_string(version) + " at " + where +
                              ": this client speaks up to " + std::to_string(kMaxClientVersion),
                    "");
    return false;
  }
  decoder_->set_server_version(version);
  {
    std::lock_guard lock(state_mu_);
    fd_ = fd;
    connected_ = true;
    server_version_ = version;
    connection_time_ = time;
  }
  fields::StartApi start;
  start.clientId = clientId;
  start.optionalCapabilities = capabilities;
  send_message(OUT::START_API, -1, start);
  return isConnected();
}

void EClient::disconnect() {
  {
    std::lock_guard lock(state_mu_);
    connected_ = false;
    closing_ = true;
    stop_requested_.store(true, std::memory_order_release);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes a read blocked in run()
    pace_cv_.notify_all();                     // and a requester waiting for its turn
  }
  std::vector<SendFailure> dropped;
  {
    // Never held by a sleeper, so this waits at most for a send already in the kernel.
    std::lock_guard send_lock(send_mu_);
    flush_paced_locked(dropped);  // closing: drops what pacing still held back
    std::lock_guard lock(state_mu_);
    if (!loop_running_) close_socket_locked();  // otherwise run() closes it on its way out
  }
  report_failures(dropped);
}

void EClient::close_socket_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void EClient::report_loop_error(const char* what, const std::string& detail) {
  const std::string line = std::string("[tws] ") + what + ": " + detail;
  if (!console_) return console_line(line);
  // The loop must go on: a console that throws loses nothing, the line goes out anyway.
  try {
    console_(line);
  } catch (...) {
    console_line(line);
  }
}

void EClient::handle_frame(std::string_view payload) {
  try {
    decoder_->dispatch(payload);
  } catch (const messages::CallbackError& e) {
    report_loop_error("exception in callback", std::string(e.callback()) + ": " + e.what());
  } catch (const wire::DecodeError& e) {
    // The id is the first field; read it again for the report (it may itself be bad).
    std::string id = "?";
    try {
      wire::Reader r(payload);
      id = std::string(r.view());
    } catch (const wire::DecodeError&) {
    }
    report_loop_error("bad message skipped", "id " + id + ": " + e.what());
  } catch (const std::exception& e) {
    report_loop_error("message skipped", e.what());
  }
}

void EClient::run() {
  int fd;
  {
    std::unique_lock lock(state_mu_);
    if (loop_running_ && loop_thread_ == std::this_thread::get_id())
      return;  // run() inside a callback
    // One loop at a time: a second run() waits for the first (e.g. the loop of a lost
    // connection still delivering connectionClosed) and then serves the current one.
    run_done_cv_.wait(lock, [&] { return !loop_running_; });
    if (fd_ < 0) return;
    loop_running_ = true;
    loop_thread_ = std::this_thread::get_id();
    fd = fd_;
  }
  int code = 0;
  std::string reason;
  bool peer_closed = false;
  try {
    read_loop(fd, code, reason, peer_closed);
  } catch (const std::exception& e) {
    // Nothing may leave the loop thread; treat it as a broken stream.
    code = ClientErrors::kSocketException;
    reason = std::string("message loop failed: ") + e.what();
    peer_closed = true;
  }
  finish_run(code, reason, peer_closed);
}

void EClient::read_loop(int fd, int& code, std::string& reason, bool& peer_closed) {
  for (;;) {
    try {
      // After disconnect() no further message is delivered, even one already received.
      while (!stop_requested_.load(std::memory_order_acquire)) {
        auto frame = frames_.next();
        if (!frame) break;
        handle_frame(*frame);
      }
      if (stop_requested_.load(std::memory_order_acquire)) break;
    } catch (const wire::FramingError& e) {
      code = ClientErrors::kBadLength;
      reason = e.what();
      peer_closed = true;
      break;
    }
    if (paced_count_.load(std::memory_order_acquire) > 0 && !wait_paced(fd)) continue;
    auto space = frames_.prepare(kMinRead);
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n > 0) {
      frames_.commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;
    bool ours;
    {
      std::lock_guard lock(state_mu_);
      ours = closing_;
    }
    if (!ours) {
      peer_closed = true;
      if (n < 0) {
        code = ClientErrors::kSocketException;
        reason = std::string("socket read failed: ") + std::strerror(err);
      } else if (frames_.pending() > 0) {
        code = ClientErrors::kSocketException;
        reason = "connection closed in the middle of a message (" +
                 std::to_string(frames_.pending()) + " bytes unread)";
      }
    }
    break;
  }
}

void EClient::finish_run(int code, const std::string& reason, bool peer_closed) {
  {
    std::lock_guard lock(state_mu_);
    connected_ = false;
    closing_ = true;  // fail any send that is pacing right now
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    pace_cv_.notify_all();
  }
  std::vector<SendFailure> dropped;
  {
    std::lock_guard send_lock(send_mu_);
    flush_paced_locked(dropped);
    std::lock_guard lock(state_mu_);
    close_socket_locked();
  }
  report_failures(dropped);
  if (code != 0 || peer_closed) {
    try {
      if (code != 0) wrapper_->error(-1, 0, code, reason, "");
      wrapper_->connectionClosed();
    } catch (const std::exception& e) {
      report_loop_error("exception in callback", std::string("connectionClosed: ") + e.what());
    } catch (...) {
      report_loop_error("exception in callback", "connectionClosed: unknown exception");
    }
  }
  // Last touch of this object: a destructor waiting on another thread may free it as
  // soon as the lock is released.
  std::lock_guard lock(state_mu_);
  loop_running_ = false;
  run_done_cv_.notify_all();
}

template <class Msg>
void EClient::send_message(int msg_id, TickerId id_for_errors, Msg& msg) {
  std::unique_lock send_lock(send_mu_);
  int version;
  bool on_loop;
  {
    std::lock_guard lock(state_mu_);
    version = connected_ ? server_version_ : 0;
    on_loop = loop_running_ && loop_thread_ == std::this_thread::get_id();
  }
  if (version == 0) {
    send_lock.unlock();
    wrapper_->error(static_cast<int>(id_for_errors), 0, ClientErrors::kNotConnected,
                    "Not connected", "");
    return;
  }
  writer_.begin();
  writer_(msg_id);
  fields::walk(writer_, msg, version);
  const std::string_view bytes = writer_.finish();

  const auto wait = pacer_.acquire();
  if (wait <= Clock::duration::zero() && paced_frames_.empty()) {
    int fd;
    {
      std::lock_guard lock(state_mu_);
      fd = connected_ ? fd_ : -1;
    }
    if (auto failure = send_frame(fd, id_for_errors, msg_id, bytes)) {
      send_lock.unlock();
      wrapper_->error(static_cast<int>(failure->id), 0, failure->code, failure->text, "");
    }
    return;
  }

  // Over budget (or behind frames that are): hold the frame back, in order.
  Paced& held = paced_frames_.emplace_back();
  held.seq = next_seq_++;
  held.due = Clock::now() + wait;
  held.msg_id = msg_id;
  held.id_for_errors = id_for_errors;
  if (!spare_buffers_.empty()) {
    held.bytes.swap(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  held.bytes.assign(bytes);
  const std::uint64_t seq = held.seq;
  const Clock::time_point due = held.due;
  std::vector<SendFailure> failed;
  flush_paced_locked(failed);
  send_lock.unlock();
  report_failures(failed);
  // The loop never sleeps here: it sends the frame between reads once it is due.
  if (on_loop) return;
  // Any other requester waits for its frame, which keeps a flood of requests in step with
  // the pacing; it sends the due frames itself if the loop is busy or not running.
  for (;;) {
    {
      std::unique_lock lock(state_mu_);
      pace_cv_.wait_until(lock, due, [&] { return finished_seq_ >= seq || closing_; });
      if (finished_seq_ >= seq) return;
    }
    {
      std::lock_guard again(send_mu_);
      flush_paced_locked(failed);
    }
    report_failures(failed);
  }
}

void EClient::send_version_only(int msg_id) {
  fields::VersionOnly m;
  send_message(msg_id, -1, m);
}

void EClient::send_cancel_by_id(int msg_id, TickerId id) {
  fields::CancelById m;
  m.reqId = id;
  send_message(msg_id, id, m);
}

void EClient::send_by_id(int msg_id, TickerId id) {
  fields::ReqById m;
  m.reqId = id;
  send_message(msg_id, id, m);
}

std::optional<EClient::SendFailure> EClient::send_frame(int fd, TickerId id, int msg_id,
                                                        std::string_view bytes) {
  if (fd < 0) return SendFailure{id, ClientErrors::kNotConnected, "Not connected"};
  if (send_all(fd, bytes)) return std::nullopt;
  const std::string why = std::strerror(errno);  // before anything else can touch errno
  return SendFailure{id, ClientErrors::kSocketException,
                     "Failed to send message " + std::to_string(msg_id) + ": " + why};
}

Clock::time_point EClient::flush_paced_locked(std::vector<SendFailure>& failed) {
  if (paced_frames_.empty()) return Clock::time_point::max();
  int fd;
  {
    std::lock_guard lock(state_mu_);
    fd = connected_ && !closing_ ? fd_ : -1;
  }
  const Clock::time_point now = Clock::now();
  std::uint64_t finished = 0;
  while (!paced_frames_.empty()) {
    Paced& p = paced_frames_.front();
    if (fd >= 0 && p.due > now) break;  // not connected: every held frame fails now
    if (auto failure = send_frame(fd, p.id_for_errors, p.msg_id, p.bytes))
      failed.push_back(std::move(*failure));
    finished = p.seq;
    spare_buffers_.push_back(std::move(p.bytes));
    paced_frames_.pop_front();
  }
  paced_count_.store(paced_frames_.size(), std::memory_order_release);
  if (finished != 0) finish_paced_locked(finished);
  return paced_frames_.empty() ? Clock::time_point::max() : paced_frames_.front().due;
}

void EClient::finish_paced_locked(std::uint64_t seq) {
  std::lock_guard lock(state_mu_);
  finished_seq_ = seq;
  pace_cv_.notify_all();
}

void EClient::report_failures(std::vector<SendFailure>& failed) {
  for (const SendFailure& f : failed)
    wrapper_->error(static_cast<int>(f.id), 0, f.code, f.text, "");
  failed.clear();
}

bool EClient::wait_paced(int fd) {
  std::vector<SendFailure> failed;
  Clock::time_point next;
  {
    std::lock_guard send_lock(send_mu_);
    next = flush_paced_locked(failed);
  }
  // Errors of frames a callback asked for arrive on this thread, like the callbacks.
  try {
    report_failures(failed);
  } catch (const std::exception& e) {
    report_loop_error("exception in callback", std::string("error: ") + e.what());
  }
  if (next == Clock::time_point::max()) return true;
  // Read as soon as bytes arrive, but wake up in time for the next held-back frame.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, left <= 0 ? 0 : static_cast<int>(left));
  return rc > 0;
}

// ---- requests ---------------------------------------------------------------------

void EClient::reqIds(int numIds) {
  fields::ReqIds m;
  m.numIds = numIds;
  send_message(OUT::REQ_IDS, -1, m);
}

void EClient::reqCurrentTime() {
  send_version_only(OUT::REQ_CURRENT_TIME);
}

void EClient::reqMarketDataType(int marketDataType) {
  fields::ReqMarketDataType m;
  m.marketDataType = marketDataType;
  send_message(OUT::REQ_MARKET_DATA_TYPE, -1, m);
}

// Requests that name the caller's records go out through reference views of them: the
// field lists walk the caller's Contract and Order in place, nothing is copied.

void EClient::reqContractDetails(int reqId, const Contract& contract) {
  fields::ReqContractDetailsRef m{fields::ReqContractDetails::kVersion, reqId, contract};
  send_message(OUT::REQ_CONTRACT_DATA, reqId, m);
}

void EClient::reqMktData(TickerId id, const Contract& contract, const std::string& genericTicks,
                         bool snapshot, bool regulatorySnapshot,
                         const TagValueList& mktDataOptions) {
  fields::ReqMktDataRef m{fields::ReqMktData::kVersion,
                          id,
                          contract,
                          genericTicks,
                          snapshot,
                          regulatorySnapshot,
                          mktDataOptions};
  send_message(OUT::REQ_MKT_DATA, id, m);
}

void EClient::cancelMktData(TickerId id) {
  send_cancel_by_id(OUT::CANCEL_MKT_DATA, id);
}

void EClient::reqRealTimeBars(TickerId id, const Contract& contract, int barSize,
                              const std::string& whatToShow, bool useRTH,
                              const TagValueList& realTimeBarsOptions) {
  fields::ReqRealTimeBarsRef m{fields::ReqRealTimeBars::kVersion,
                               id,
                               contract,
                               barSize,
                               whatToShow,
                               useRTH,
                               realTimeBarsOptions};
  send_message(OUT::REQ_REAL_TIME_BARS, id, m);
}

void EClient::cancelRealTimeBars(TickerId id) {
  send_cancel_by_id(OUT::CANCEL_REAL_TIME_BARS, id);
}

void EClient::reqHistoricalData(TickerId id, const Contract& contract,
                                const std::string& endDateTime, const std::string& durationStr,
                                const std::string& barSizeSetting, const std::string& whatToShow,
                                int useRTH, int formatDate, bool keepUpToDate,
                                const TagValueList& chartOptions) {
  fields::ReqHistoricalDataRef m{id,     contract,   endDateTime, barSizeSetting, durationStr,
                                 useRTH, whatToShow, formatDate,  keepUpToDate,   chartOptions};
  send_message(OUT::REQ_HISTORICAL_DATA, id, m);
}

void EClient::cancelHistoricalData(TickerId id) {
  send_cancel_by_id(OUT::CANCEL_HISTORICAL_DATA, id);
}

void EClient::reqHistoricalTicks(int reqId, const Contract& contract,
                                 const std::string& startDateTime, const std::string& endDateTime,
                                 int numberOfTicks, const std::string& whatToShow, int useRth,
                                 bool ignoreSize, const TagValueList& miscOptions) {
  fields::ReqHistoricalTicks m{reqId,      contract, startDateTime, endDateTime, numberOfTicks,
                               whatToShow, useRth,   ignoreSize,    miscOptions};
  send_message(OUT::REQ_HISTORICAL_TICKS, reqId, m);
}

void EClient::reqHistogramData(int reqId, const Contract& contract, bool useRTH,
                               const std::string& timePeriod) {
  fields::ReqHistogramData m{reqId, contract, useRTH, timePeriod};
  send_message(OUT::REQ_HISTOGRAM_DATA, reqId, m);
}

void EClient::cancelHistogramData(int reqId) {
  send_by_id(OUT::CANCEL_HISTOGRAM_DATA, reqId);
}

void EClient::placeOrder(OrderId id, const Contract& contract, const Order& order) {
  fields::PlaceOrderRef m{id, contract, order};
  send_message(OUT::PLACE_ORDER, id, m);
}

void EClient::cancelOrder(OrderId id, const OrderCancel& orderCancel) {
  fields::CancelOrderRef m{id, orderCancel};
  send_message(OUT::CANCEL_ORDER, id, m);
}

void EClient::reqOpenOrders() {
  send_version_only(OUT::REQ_OPEN_ORDERS);
}

void EClient::reqAllOpenOrders() {
  send_version_only(OUT::REQ_ALL_OPEN_ORDERS);
}

void EClient::reqAutoOpenOrders(bool bAutoBind) {
  fields::ReqAutoOpenOrders m;
  m.bAutoBind = bAutoBind;
  send_message(OUT::REQ_AUTO_OPEN_ORDERS, -1, m);
}

void EClient::reqCompletedOrders(bool apiOnly) {
  fields::ReqCompletedOrders m;
  m.apiOnly = apiOnly;
  send_message(OUT::REQ_COMPLETED_ORDERS, -1, m);
}

void EClient::reqExecutions(int reqId, const ExecutionFilter& filter) {
  fields::ReqExecutionsRef m{fields::ReqExecutions::kVersion, reqId, filter};
  send_message(OUT::REQ_EXECUTIONS, reqId, m);
}

void EClient::reqAccountUpdates(bool subscribe, const std::string& acctCode) {
  fields::ReqAccountUpdatesRef m{fields::ReqAccountUpdates::kVersion, subscribe, acctCode};
  send_message(OUT::REQ_ACCT_DATA, -1, m);
}

void EClient::reqAccountSummary(int reqId, const std::string& groupName, const std::string& tags) {
  fields::ReqAccountSummaryRef m{fields::ReqAccountSummary::kVersion, reqId, groupName, tags};
  send_message(OUT::REQ_ACCOUNT_SUMMARY, reqId, m);
}

void EClient::cancelAccountSummary(int reqId) {
  send_cancel_by_id(OUT::CANCEL_ACCOUNT_SUMMARY, reqId);
}

void EClient::reqPositions() {
  send_version_only(OUT::REQ_POSITIONS);
}

void EClient::cancelPositions() {
  send_version_only(OUT::CANCEL_POSITIONS);
}

void EClient::reqAccountUpdatesMulti(int reqId, const std::string& account,
                                     const std::string& modelCode, bool ledgerAndNLV) {
  fields::ReqAccountUpdatesMultiRef m{fields::ReqAccountUpdatesMulti::kVersion, reqId, account,
                                      modelCode, ledgerAndNLV};
  send_message(OUT::REQ_ACCOUNT_UPDATES_MULTI, reqId, m);
}

void EClient::cancelAccountUpdatesMulti(int reqId) {
  send_cancel_by_id(OUT::CANCEL_ACCOUNT_UPDATES_MULTI, reqId);
}

void EClient::reqPnL(int reqId, const std::string& account, const std::string& modelCode) {
  fields::ReqPnLRef m{reqId, account, modelCode};
  send_message(OUT::REQ_PNL, reqId, m);
}

void EClient::cancelPnL(int reqId) {
  fields::CancelPnL m;
  m.reqId = reqId;
  send_message(OUT::CANCEL_PNL, reqId, m);
}

void EClient::reqPnLSingle(int reqId, const std::string& account, const std::string& modelCode,
                           int conId) {
  fields::ReqPnLSingleRef m{reqId, account, modelCode, conId};
  send_message(OUT::REQ_PNL_SINGLE, reqId, m);
}

void EClient::cancelPnLSingle(int reqId) {
  fields::CancelPnL m;
  m.reqId = reqId;
  send_message(OUT::CANCEL_PNL_SINGLE, reqId, m);
}

// Reference data, depth, tick-by-tick and scanners: rare requests, so their records are
// copied in rather than viewed.

void EClient::reqMktDepth(TickerId id, const Contract& contract, int numRows, bool isSmartDepth,
                          const TagValueList& mktDepthOptions) {
  fields::ReqMktDepth m;
  m.reqId = id;
  m.contract = contract;
  m.numRows = numRows;
  m.isSmartDepth = isSmartDepth;
  for (const TagValue& tv : mktDepthOptions) m.mktDepthOptions += tv.tag + "=" + tv.value + ";";
  send_message(OUT::REQ_MKT_DEPTH, id, m);
}

void EClient::cancelMktDepth(TickerId id, bool isSmartDepth) {
  fields::CancelMktDepth m;
  m.reqId = id;
  m.isSmartDepth = isSmartDepth;
  send_message(OUT::CANCEL_MKT_DEPTH, id, m);
}

void EClient::reqTickByTickData(int reqId, const Contract& contract, const std::string& tickType,
                                int numberOfTicks, bool ignoreSize) {
  fields::ReqTickByTickData m;
  m.reqId = reqId;
  m.contract = contract;
  m.tickType = tickType;
  m.numberOfTicks = numberOfTicks;
  m.ignoreSize = ignoreSize;
  send_message(OUT::REQ_TICK_BY_TICK_DATA, reqId, m);
}

void EClient::cancelTickByTickData(int reqId) {
  send_by_id(OUT::CANCEL_TICK_BY_TICK_DATA, reqId);
}

void EClient::reqHeadTimestamp(int tickerId, const Contract& contract,
                               const std::string& whatToShow, int useRTH, int formatDate) {
  fields::ReqHeadTimestamp m;
  m.reqId = tickerId;
  m.contract = contract;
  m.useRTH = useRTH;
  m.whatToShow = whatToShow;
  m.formatDate = formatDate;
  send_message(OUT::REQ_HEAD_TIMESTAMP, tickerId, m);
}

void EClient::reqSecDefOptParams(int reqId, const std::string& underlyingSymbol,
                                 const std::string& futFopExchange,
                                 const std::string& underlyingSecType, int underlyingConId) {
  fields::ReqSecDefOptParams m{reqId, underlyingSymbol, futFopExchange, underlyingSecType,
                               underlyingConId};
  send_message(OUT::REQ_SEC_DEF_OPT_PARAMS, reqId, m);
}

void EClient::reqUserInfo(int reqId) {
  send_by_id(OUT::REQ_USER_INFO, reqId);
}

void EClient::reqScannerParameters() {
  send_version_only(OUT::REQ_SCANNER_PARAMETERS);
}

void EClient::reqScannerSubscription(int tickerId, const ScannerSubscription& subscription,
                                     const TagValueList& scannerSubscriptionOptions,
                                     const TagValueList& scannerSubscriptionFilterOptions) {
  fields::ReqScannerSubscription m;
  m.reqId = tickerId;
  m.subscription = subscription;
  m.filterOptions = scannerSubscriptionFilterOptions;
  m.options = scannerSubscriptionOptions;
  send_message(OUT::REQ_SCANNER_SUBSCRIPTION, tickerId, m);
}

void EClient::cancelScannerSubscription(int tickerId) {
  send_cancel_by_id(OUT::CANCEL_SCANNER_SUBSCRIPTION, tickerId);
}

}  // namespace tws
