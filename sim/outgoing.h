// The simulator's encoder: writes one message through its shared field list and appends the
// finished frame to a session's output buffer. One Writer per session is reused for every
// message, so the hot paths (ticks, bars) do not allocate once warm.
#pragma once

#include <string>
#include <string_view>

#include "sim/walk.h"
#include "tws/wire/writer.h"

namespace twssim {

inline constexpr int kServerVersion = 193;

class Outgoing {
 public:
  explicit Outgoing(std::string& out) : out_(out) {}
  void set_server_version(int version) { server_version_ = version; }
  int server_version() const { return server_version_; }

  template <class M>
  void send(int msg_id, M& m) {
    writer_.begin();
    writer_(msg_id);
    walk(writer_, m, server_version_);
    out_.append(writer_.finish());
  }
  // The greeting's answer carries no message id.
  void hello(int version, std::string_view connection_time) {
    tf::ServerHello m{version, std::string(connection_time)};
    writer_.begin();
    walk(writer_, m, server_version_);
    out_.append(writer_.finish());
  }
  void error(long id, int code, std::string_view text, std::string_view reject_json = {}) {
    tf::ErrorMessage m;
    m.id = id;
    m.errorCode = code;
    m.errorString = text;
    m.advancedOrderRejectJson = reject_json;
    send(tws::IN::ERR_MSG, m);
  }
  // 322 for a request id that already names a live subscription; `request_code` is TWS's
  // code of the request kind in the text: "bW" market data and depth, "bR" realtime bars,
  // "hF" tick-by-tick, "bQ" account summaries.
  void duplicate_id(long id, std::string_view request_code) {
    error(id, 322,
          "Error processing request.-'" + std::string(request_code) +
              "' : cause - Duplicate ticker id");
  }

 private:
  tws::wire::Writer writer_;
  std::string& out_;
  int server_version_ = kServerVersion;
};

}  // namespace twssim
