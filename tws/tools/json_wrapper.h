// The EWrapper of twscli: prints every callback as one JSON line ({"cb":name, arguments
// under the API's names}) and tells the input side when the session is ready (first
// nextValidId) and when TWS has ended it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>

#include "tws/messages/forwarding_wrapper.h"
#include "tws/tools/line_writer.h"
#include "tws/tools/record_json.h"

namespace tws::tools {

class JsonWrapper : public messages::ForwardingWrapper<JsonWrapper> {
 public:
  explicit JsonWrapper(LineWriter& out) : ForwardingWrapper(*this), out_(out) {}

  // True once nextValidId has arrived, false when `timeout` ran out or the session ended.
  bool wait_ready(std::chrono::milliseconds timeout);
  // The message loop has returned (called by the loop's thread).
  void mark_loop_ended();
  // Waits up to `timeout` for the loop to end; true if it has.
  bool wait_loop_ended(std::chrono::milliseconds timeout);
  // Const although it reads a flag that another thread may set, which is why the mutex below is
  // mutable.
  bool closed_by_peer() const;

  // The sink: {"cb": name, then each argument under its name, in the API's order}.
  template <class Callback, class... Args>
  void operator()(Callback, const Args&... args);

 private:
  void print(const Json& line);
  // A callback argument in its JSON form: doubles and decimals through double_json and
  // decimal_json (unset prints as null), records through their field lists, the rest as is.
  static Json arg_json(double v) { return double_json(v); }
  static Json arg_json(const Decimal& d) { return decimal_json(d); }
  template <class T>
  static Json arg_json(const T& v) {
    if constexpr (requires { to_json(v); })
      return to_json(v);
    else
      return Json(v);
  }
  void session_ready();  // the first nextValidId: requests may go
  void closed();         // TWS ended the session

  // Held by reference: the LineWriter must outlive this object. It has its own mutex, separate
  // from mu_.
  LineWriter& out_;
  // Guards the three flags below. Mutable so that const readers can lock it too.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  // All three flags start false, so a wait begun before the first callback really waits.
  bool ready_ = false;
  bool loop_ended_ = false;
  // Kept apart from loop_ended_, because a loop can also return without the peer having closed the
  // connection.
  bool closed_by_peer_ = false;
};

}  // namespace tws::tools

namespace tws::tools {

template <class Callback, class... Args>
void JsonWrapper::operator()(Callback, const Args&... args) {
  if constexpr (std::is_same_v<Callback, callbacks::connectionClosed>) closed();
  Json j = Json::object();
  j["cb"] = Callback::name;
  std::size_t i = 0;
  ((j[std::string(Callback::args[i++])] = arg_json(args)), ...);
  print(j);
  if constexpr (std::is_same_v<Callback, callbacks::nextValidId>) session_ready();
  if constexpr (std::is_same_v<Callback, callbacks::connectionClosed>) changed_.notify_all();
}

}  // namespace tws::tools
