/*
 * Takes one client from its greeting to ready and turns the bytes it sends into queued replies.
 * Input passes from the socket or receive() through the greeting check and the frame reader to
 * handle_request(), which applies the scenario rules and calls the request's handler at once or
 * later from on_timer(). Replies collect in the context's output queue and leave when the socket
 * takes them. Ending has two stages: closing stops new work while the queue drains, and closed
 * means the descriptor is gone, so code that calls into a step which may end the session checks
 * these flags afterwards. Core's event routing at the end feeds order events back into the
 * sessions.
 */
#include "sim/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/farms.h"
#include "sim/notice.h"
#include "sim/time_text.h"
#include "tws/wire/decode_error.h"
#include "tws/wire/handshake.h"
#include "tws/wire/reader.h"

namespace twssim {

namespace {

// Replies still pile up for a client that never reads; past this it is dropped.
constexpr std::size_t kMaxPending = std::size_t{256} << 20;

using tws::IN;

// "127.0.0.1:53211", for notices; the request fuzzer's sessions have no socket.
std::string peer_of(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // The descriptor test comes first, so a session without a socket never reaches getpeername().
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      addr.sin_family != AF_INET)
    return "an unknown peer";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

// Members are built in the order the header declares them, so context_ must stay declared above
// the parts that are constructed from it. The session owns fd from here on and closes it.
Session::Session(Core& core, int fd)
    : core_(core),
      fd_(fd),
      context_(core),
      market_data_(context_),
      bars_(context_),
      account_(context_),
      reference_(context_),
      orders_(context_) {}

// After close_now() both steps do nothing: registered_ is false and fd_ is -1.
Session::~Session() {
  unregister();
  if (fd_ >= 0) ::close(fd_);
}

// Only a session that start_api() accepted is registered. The guard keeps a connection refused for
// a duplicate id from erasing the map entry of the session that holds that id.
void Session::unregister() {
  if (!registered_) return;
  core_.sessions_by_client.erase(context_.client_id);
  core_.groups.drop_untransmitted(context_.client_id);
  registered_ = false;
}

// out_pos counts the bytes of out already sent, so the two are equal once the queue is drained.
bool Session::wants_write() const {
  return context_.out_pos < context_.out.size() || blast_bytes_left_ > 0;
}

// Ends the session but lets queued output, and a blast not yet finished, go out first. Streams and
// deferred answers are dropped so that nothing new joins the queue; on_writable() closes once it
// is empty.
void Session::close_after_flush() {
  context_.closing = true;
  market_data_.streams().clear();
  bars_.streams().clear();
  deferred_.clear();
  account_.streams().updates_subscribed = false;
  if (!wants_write()) close_now();
}

// May be called repeatedly; only the first call acts. The Session object lives on, so callers
// further up the stack must test closed before they touch the socket again.
void Session::close_now() {
  if (context_.closed) return;
  context_.closed = true;
  unregister();
  if (fd_ >= 0) ::close(fd_);
  // Without this the destructor would close the same number again, which by then may belong to
  // another connection.
  fd_ = -1;
}

// ---- I/O ------------------------------------------------------------------------------------

void Session::on_readable() {
  if (context_.closed) return;
  // A bounded number of reads per wake-up, so one client flooding requests cannot keep the
  // loop from the others.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n;
    if (state_ == State::Greeting) {
      char buf[4];
      // Asks only for the missing greeting bytes, so the start of the first frame stays in the
      // socket for the frame reader. The length is never 0 here, as take_greeting() leaves this
      // state or closes at four bytes; a zero-length read would look like the peer's end of
      // stream.
      n = ::recv(fd_, buf, 4 - greeting_.size(), MSG_DONTWAIT);
      if (n > 0) {
        take_greeting(std::string_view(buf, static_cast<std::size_t>(n)));
        if (context_.closed) return;
        continue;
      }
    } else {
      auto space = frames_.prepare(64 * 1024);
      n = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
      if (n > 0) {
        frames_.commit(static_cast<std::size_t>(n));
        handle_frames();
        if (context_.closed || context_.closing) return;
        // A read that did not fill the space has most likely emptied the socket, so another recv()
        // is spared; whatever arrives later wakes the loop again.
        if (static_cast<std::size_t>(n) < space.size()) return;
        continue;
      }
    }
    // The peer has finished sending. The session closes at once, without flushing what is still
    // queued.
    if (n == 0) return close_now();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) close_now();
    return;
  }
}

void Session::receive(std::string_view bytes) {
  while (!context_.closed && state_ == State::Greeting && !bytes.empty()) {
    // With one greeting byte held and ten arriving, min(10, 4 - 1) takes three for the greeting
    // and leaves seven for the frame reader.
    const std::size_t n = std::min(bytes.size(), 4 - greeting_.size());
    take_greeting(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (context_.closed || context_.closing || bytes.empty()) return;
  frames_.append(bytes);
  handle_frames();
}

// Collects the prefix over as many reads as it takes and judges it only when all four bytes are
// there. Callers must not pass more than are missing, or the size would step over 4 and the check
// would never run.
void Session::take_greeting(std::string_view bytes) {
  greeting_.append(bytes);
  if (greeting_.size() == 4) {
    if (greeting_ != tws::wire::kApiPrefix) {
      notice("refused a connection from %s: it does not start with the API prefix",
             peer_of(fd_).c_str());
      return close_now();
    }
    state_ = State::Version;
  }
}

void Session::handle_frames() {
  try {
    // Both flags are tested before each frame because handling one may end the session; the frames
    // behind it are then left unhandled.
    while (!context_.closed && !context_.closing) {
      auto frame = frames_.next();
      if (!frame) break;
      handle_frame(*frame);
    }
  } catch (const tws::wire::FramingError&) {
    close_now();  // the byte stream is lost; only this client goes
  }
}

bool Session::send_buffer() {
  while (context_.out_pos < context_.out.size()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return; otherwise SIGPIPE could
    // end the whole process.
    const ssize_t n = ::send(fd_, context_.out.data() + context_.out_pos,
                             context_.out.size() - context_.out_pos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      context_.out_pos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A reader that never quite catches up must not make the buffer grow without end.
      if (context_.out_pos >= SessionContext::kHighWater) {
        // Drops the sent bytes and moves the unsent tail to the front. Waiting for kHighWater
        // keeps that move from being paid on every partial send.
        context_.out.erase(0, context_.out_pos);
        context_.out_pos = 0;
      }
      return false;
    }
    close_now();
    return false;
  }
  context_.out.clear();
  context_.out_pos = 0;
  return true;
}

// Sends blast_->bytes over and over until blast_bytes_left_ runs out, so the count may end partway
// through a repeat. While bytes are left, blast_ must be set and its bytes not empty, as the chunk
// and the modulo rely on both.
bool Session::send_blast() {
  while (blast_bytes_left_ > 0) {
    const std::string& bytes = blast_->bytes;
    // With 1000 bytes in the run, position 900 and 2500 left, the sends offer 100, 1000, 1000 and
    // 400 bytes, if the socket takes each whole.
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(blast_bytes_left_, bytes.size() - blast_pos_));
    const ssize_t n = ::send(fd_, bytes.data() + blast_pos_, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      blast_pos_ = (blast_pos_ + static_cast<std::size_t>(n)) % bytes.size();
      blast_bytes_left_ -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    close_now();
    return false;
  }
  blast_.reset();
  blast_started_ = false;
  return true;
}

bool Session::write_some() {
  // The limit is 268,435,456 unsent bytes, tested when writing and not when queueing. Blast bytes
  // are not counted, since they are never copied into out.
  if (context_.out.size() - context_.out_pos > kMaxPending) {
    notice("client %d reads too slowly (%zu bytes pending), closing it", context_.client_id,
           context_.out.size() - context_.out_pos);
    close_now();
    return false;
  }
  // What was queued before a blast goes first; once the blast has begun, it goes out whole
  // before anything queued since, so frames never interleave.
  if (blast_started_ && !send_blast()) return false;
  // If a blast has just ended above, this sends what was queued during it; blast_bytes_left_ is
  // then 0 and the next line returns.
  if (!send_buffer()) return false;
  if (blast_bytes_left_ == 0) return true;
  blast_started_ = true;
  return send_blast() && send_buffer();
}

void Session::on_writable() {
  if (context_.closed) return;
  // write_some() returns true only when queue and blast are both drained, so a closing session
  // loses none of its last messages here. If it closed the session itself, it returned false.
  if (write_some() && context_.closing) close_now();
}

Steady::time_point Session::on_timer(Steady::time_point now) {
  // An hour is just the upper bound; each step below lowers next to its own due time.
  Steady::time_point next = now + std::chrono::hours(1);
  if (context_.closed || context_.closing || state_ != State::Ready) return next;
  run_deferred(now, next);
  // The blip ends before the streams are considered, so ticks and bars can resume in this same
  // pass. Account streams run on throughout a blip.
  if (blip_ && now >= blip_end_) end_blip();
  if (blip_) {
    next = std::min(next, blip_end_);
  } else {
    market_data_.run_streams(now, next);
    bars_.run_streams(now, next);
  }
  account_.run_streams(now, next);
  return next;
}

void Session::send_order_event(const OrderEvent& e) {
  orders_.send_order_event(e);
}

void Session::account_changed() {
  // A closing session is only draining its queue, and a snapshot would lengthen it.
  if (!context_.closing) account_.account_changed();
}

void Session::start_blip(const Blip& blip) {
  // A blip that arrives while another is running is ignored, so the first one's end time and
  // closing notice stand.
  if (context_.closed || context_.closing || state_ != State::Ready || blip_) return;
  if (blip.kind == "farm") {
    context_.to_client.error(-1, 2103, "Market data farm connection is broken:usfarm");
  } else {
    context_.to_client.error(-1, 1100,
                             "Connectivity between IB and Trader Workstation has been lost.");
  }
  blip_ = blip;
  blip_end_ = Steady::now() + blip.pause;
}

void Session::end_blip() {
  // Copied because the reset destroys the original, while its kind and bars_resume are still
  // needed below.
  const Blip blip = *blip_;
  blip_.reset();
  if (blip.kind == "farm") {
    context_.to_client.error(-1, 2104, "Market data farm connection is OK:usfarm");
  } else if (blip.kind == "1102") {
    context_.to_client.error(
        -1, 1102,
        "Connectivity between IB and Trader Workstation has been restored - data "
        "maintained. All data farms are connected: usfarm; ushmds; secdefnj.");
  } else {
    context_.to_client.error(
        -1, 1101, "Connectivity between IB and Trader Workstation has been restored - data lost.");
    // Data lost: TWS forgets the client's subscriptions; it must ask again.
    market_data_.streams().clear();
    bars_.streams().clear();
    return;
  }
  if (blip.kind == "farm" && !blip.bars_resume) {
    bars_.streams().realtime.clear();  // the feed stays dead until the client subscribes again
    return;
  }
  // Streams resume with the next boundary: the bars of the pause are not sent.
  const std::int64_t next_boundary = core_.now_seconds() / 5 * 5 + 5;
  // The larger value wins, so a stream already waiting for a later boundary is not pulled forward.
  for (auto& [id, s] : bars_.streams().realtime)
    s.next_boundary = std::max(s.next_boundary, next_boundary);
}

void Session::run_deferred(Steady::time_point now, Steady::time_point& next) {
  if (deferred_.empty()) return;
  // Due requests are moved out before any is answered: an answer may end the session, and
  // close_after_flush() clears deferred_, which would invalidate the iterator. They are answered
  // in order of arrival, not of due time.
  std::vector<Deferred> due;
  for (auto it = deferred_.begin(); it != deferred_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = deferred_.erase(it);
    } else {
      next = std::min(next, it->due);
      ++it;
    }
  }
  for (auto& d : due) {
    if (context_.closed || context_.closing) return;
    try {
      answer(d.request);
    } catch (const std::invalid_argument& e) {
      context_.to_client.error(d.request.req_id, 321,
                               std::string("Error validating request: ") + e.what());
    }
  }
}

// Counts the current message before comparing, so with a limit of 50 the 51st within a second
// trips it and the client reads max=50 rec=51. A limit of 0 or less turns the check off.
bool Session::flooding() {
  const int limit = core_.scenario.limits.messages_per_second;
  if (limit <= 0) return false;
  const auto now = Steady::now();
  while (!last_second_.empty() && now - last_second_.front() >= std::chrono::seconds(1)) {
    last_second_.pop_front();
  }
  last_second_.push_back(now);
  const auto received = static_cast<int>(last_second_.size());
  if (received <= limit) return false;
  notice("client %d sent more than %d messages in a second, disconnecting it", context_.client_id,
         limit);
  // Queued before the close, so that the flush still delivers the reason.
  context_.to_client.error(-1, 100,
                           "Max rate of messages per second has been exceeded:max=" +
                               std::to_string(limit) + " rec=" + std::to_string(received));
  close_after_flush();
  return true;
}

// ---- requests -------------------------------------------------------------------------------

void Session::handle_frame(std::string_view payload) {
  tws::wire::Reader r(payload);
  if (state_ == State::Version) {
    int lo = 0, hi = 0;
    // The shared field lists hold from tws::kMinServerVersion on; below it we would encode
    // wrongly, so such a client is refused outright.
    if (!tws::wire::parse_version_range(payload, lo, hi) || lo > kServerVersion ||
        hi < tws::kMinServerVersion) {
      notice("refused a connection from %s: no common version in '%s'", peer_of(fd_).c_str(),
             std::string(payload.substr(0, 64)).c_str());
      return close_now();
    }
    // The highest version both sides know: the client's upper bound, or ours if that is lower. The
    // encoder must learn it before anything is sent.
    server_version_ = std::min(hi, kServerVersion);
    context_.to_client.set_server_version(server_version_);
    std::string time = format_tws_time(core_.now_seconds(), core_.scenario.time_zone);
    // "YYYYMMDD HH:MM:SS" then the zone: an operating system's zone name when chosen.
    if (!core_.scenario.greeting_zone_name.empty())
      time = time.substr(0, 17) + " " + core_.scenario.greeting_zone_name;
    context_.to_client.hello(server_version_, time);
    state_ = State::AwaitStart;
    return;
  }
  // Checked before decoding, so unreadable and unknown messages count towards the rate too.
  if (flooding()) return;
  // Declared outside the try so the error text can name it; it stays 0 when the id itself cannot
  // be read.
  int msg_id = 0;
  Request q;
  try {
    msg_id = r.read_int();
    q = decode_request(msg_id, r, server_version_);
  } catch (const tws::wire::DecodeError& e) {
    context_.to_client.error(
        q.req_id, 320,
        "Error reading request. Message id " + std::to_string(msg_id) + ": " + e.what());
    // The frame was complete, so the next one still starts in the right place; only this request
    // is lost and the connection goes on.
    return;
  }
  if (!q.kind) {
    context_.to_client.error(-1, 505,
                             "Fatal Error: Unknown message id " + std::to_string(msg_id) + ".");
    return;
  }
  if (state_ == State::AwaitStart && q.msg_id != tws::OUT::START_API) {
    context_.to_client.error(-1, 504, "Not connected");
    return;
  }
  handle_request(q);
}

void Session::run_scripted(const nlohmann::json& action, const Request* context) {
  // A scripted message that cannot be built is the scenario's mistake: say so and go on.
  try {
    run_action(action, context);
  } catch (const std::exception& e) {
    notice("scripted message %s failed: %s", action.dump().c_str(), e.what());
  }
}

void Session::handle_request(Request& q) {
  nlohmann::json line = q.json;
  // START_API is recorded before its handler sets context_.client_id, so the id comes from the
  // request itself.
  line["clientId"] =
      q.msg_id == tws::OUT::START_API ? q.json["clientId"].get<int>() : context_.client_id;
  core_.record(line);

  // The rule decides everything that follows: its before messages, whether the normal answer is
  // given, its send messages, then the drop.
  const FiredRule fired = core_.fire(q.name, q.json);
  for (const auto& action : fired.before) run_scripted(action, &q);
  const auto delay =
      q.kind->delay ? core_.scenario.latency.*(q.kind->delay) : std::chrono::milliseconds(0);
  if (fired.answer && !context_.closed && delay.count() > 0) {
    // Keeps a copy, as q belongs to the caller's frame. The rule's send messages do not wait for a
    // delayed answer and so go out ahead of it.
    deferred_.push_back({Steady::now() + delay, q});
  } else if (fired.answer && !context_.closed) {
    try {
      answer(q);
    } catch (const std::invalid_argument& e) {
      context_.to_client.error(q.req_id, 321, std::string("Error validating request: ") + e.what());
    }
  }
  for (const auto& action : fired.send) {
    if (context_.closed) break;
    run_scripted(action, &q);
  }
  // This clears deferred_ too, so an answer delayed just above is never sent.
  if (fired.drop) close_after_flush();
}

// Handlers may throw std::invalid_argument; both callers turn it into error 321 for the request.
void Session::answer(Request& q) {
  q.kind->handle(*this, q);
}

void Session::start_api(Request& q) {
  const int id = q.body_as<tf::StartApi>().clientId;
  // An id is refused while another session holds it, and every id is refused until in_use_until
  // has passed.
  if (core_.sessions_by_client.count(id) || Steady::now() < core_.in_use_until) {
    notice("refused a connection from %s: client id %d is already in use", peer_of(fd_).c_str(),
           id);
    context_.to_client.error(
        -1, 326,
        "Unable to connect as the client id is already in use. Retry with a unique "
        "client id.");
    return close_after_flush();
  }
  // The id, the map entry and registered_ belong together: unregister() uses all three to free the
  // id.
  context_.client_id = id;
  core_.sessions_by_client[id] = this;
  registered_ = true;
  state_ = State::Ready;

  // As TWS starts a session: the accounts, the client id's next order id, then the farms.
  tf::ManagedAccounts accounts;
  accounts.accountsList = core_.account.id();
  context_.to_client.send(IN::MANAGED_ACCTS, accounts);
  tf::NextValidId next;
  next.orderId =
      core_.scenario.fixed_next_valid_id.value_or(core_.next_order_id(context_.client_id));
  context_.to_client.send(IN::NEXT_VALID_ID, next);
  for (const FarmNotice& f : farm_notices(core_.universe, core_.realism.has_value()))
    context_.to_client.error(-1, f.code, f.text);
}

void Session::next_ids(Request&) {
  tf::NextValidId m;
  m.orderId = core_.scenario.fixed_next_valid_id.value_or(core_.next_order_id(context_.client_id));
  context_.to_client.send(IN::NEXT_VALID_ID, m);
}

void Session::current_time(Request&) {
  tf::CurrentTime m;
  m.time = core_.now_seconds();
  context_.to_client.send(IN::CURRENT_TIME, m);
}

// The core's events reach the sessions here, beside the Session they call: the core itself
// knows its sessions only by name.

void Core::route(std::vector<OrderEvent> events) {
  // Runs first, so the trades, the clients and the order groups all work from the shaped events.
  if (realism) realism->shape(events);
  bool filled = false;
  const std::int64_t now = now_seconds();
  for (const auto& e : events) {
    trades.on_event(e, now, scenario.time_zone, scenario.utc_execution_times);
    if (e.kind == OrderEvent::Kind::Execution) filled = true;
    auto it = sessions_by_client.find(e.client_id);
    // An owner that has disconnected gets nothing, but the event was already passed to trades
    // above.
    if (it != sessions_by_client.end()) it->second->send_order_event(e);
    // Client 0 sees every client's orders as they change.
    const bool seen =
        e.kind == OrderEvent::Kind::OpenOrder || e.kind == OrderEvent::Kind::OrderStatus;
    // Client 0's own events went out just above; without the first test it would get them twice.
    if (e.client_id != 0 && seen) {
      auto zero = sessions_by_client.find(0);
      if (zero != sessions_by_client.end()) zero->second->send_order_event(e);
    }
  }
  // Once for the batch, after its events, so several fills cause one account report.
  if (filled) account_changed();
  // What the reports set off in the orders' groups: children released, OCA cancels.
  std::vector<OrderEvent> more;
  groups.after(events, more);
  // The follow-up events take the same full path, and the recursion ends when the groups produce
  // no more.
  if (!more.empty()) route(std::move(more));
}

void Core::account_changed() {
  // Every session is told, whichever client traded, as they share one account. Nothing called here
  // may close a session, since unregister() would erase from the map being walked.
  for (auto& [id, session] : sessions_by_client) session->account_changed();
}

}  // namespace twssim
