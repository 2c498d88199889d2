// The client side of our TWS edition: connects and handshakes, encodes requests (one
// send mutex, paced under the server's message-rate limit) and runs the message loop
// that decodes frames and calls the EWrapper. Requests may come from any thread while
// run() reads on its own. Stable: the request and setting signatures below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tws/client/pacer.h"
#include "tws/messages/ewrapper.h"
#include "tws/records/records.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/writer.h"

namespace tws {

namespace messages {
class Decoder;
}

// Error codes this layer reports through EWrapper::error (the broker's own numbers).
struct ClientErrors {
  static constexpr int kAlreadyConnected = 501;
  static constexpr int kConnectFail = 502;
  static constexpr int kUpdateTws = 503;
  static constexpr int kNotConnected = 504;
  static constexpr int kBadLength = 507;
  static constexpr int kBadMessage = 508;
  static constexpr int kSocketException = 509;
};

class EClient {
 public:
  explicit EClient(EWrapper* wrapper);
  explicit EClient(EWrapper& wrapper) : EClient(&wrapper) {}
  // Disconnects and waits for a run() on another thread to return, so a loop thread
  // that nobody joins never touches a destroyed client.
  virtual ~EClient();
  EClient(const EClient&) = delete;
  EClient& operator=(const EClient&) = delete;

  // --- connection ---------------------------------------------------------------
  // TCP connect within the connect time-out, greeting, server version check and
  // start-API. On failure: error(-1, 0, 502, text naming host and port) on this thread,
  // and false. nextValidId and managedAccounts then arrive through run().
  bool connect(const std::string& host, int port, int clientId);
  // The message loop: returns once disconnected (by disconnect(), the peer, or a broken
  // stream). An exception leaving a callback is reported as a console line and the
  // loop goes on with the next message.
  void run();
  // Idempotent, callable from any thread; wakes a run() blocked in a read.
  void disconnect();
  bool isConnected() const;
  int serverVersion() const;
  std::string TwsConnectionTime() const;

  // --- settings (before connect) ------------------------------------------------
  void setConnectTimeout(std::chrono::milliseconds timeout);
  // 0 turns pacing off. Default 50, the server's limit, each second counted with a margin
  // for frames that reach TWS late.
  void setMaxMessagesPerSecond(int limit);
  // At most `limit` messages in any `window` (setMaxMessagesPerSecond is a one-second
  // window); a short window lets tests see paced sends go out without waiting a second.
  void setMessageRate(int limit, std::chrono::milliseconds window);
  void setOptionalCapabilities(const std::string& capabilities);
  // Where the loop's own reports go (a message skipped, a callback that threw): whole
  // lines, called on the loop thread. Unset: standard output, one write per line.
  using Console = std::function<void(std::string_view line)>;
  void setConsole(Console console);

  // Whether a request goes out in the protocol-buffer form. This edition encodes every
  // message classically at every version it negotiates, so the base answers false.
  virtual bool useProtoBuf(int msgId);

  // --- requests -------------------------------------------------------------------
  // Not connected: error(id, 0, 504, "Not connected") and nothing is sent.
  void reqIds(int numIds);
  void reqCurrentTime();
  void reqMarketDataType(int marketDataType);
  void reqContractDetails(int reqId, const Contract& contract);
  void reqMktData(TickerId id, const Contract& contract, const std::string& genericTicks,
                  bool snapshot, bool regulatorySnapshot, const TagValueList& mktDataOptions);
  void cancelMktData(TickerId id);
  void reqRealTimeBars(TickerId id, const Contract& contract, int barSize,
                       const std::string& whatToShow, bool useRTH,
                       const TagValueList& realTimeBarsOptions);
  void cancelRealTimeBars(TickerId id);
  void reqHistoricalData(TickerId id, const Contract& contract, const std::string& endDateTime,
                         const std::string& durationStr, const std::string& barSizeSetting,
                         const std::string& whatToShow, int useRTH, int formatDate,
                         bool keepUpToDate, const TagValueList& chartOptions);
  void cancelHistoricalData(TickerId id);
  void reqHistoricalTicks(int reqId, const Contract& contract, const std::string& startDateTime,
                          const std::string& endDateTime, int numberOfTicks,
                          const std::string& whatToShow, int useRth, bool ignoreSize,
                          const TagValueList& miscOptions);
  void reqHistogramData(int reqId, const Contract& contract, bool useRTH,
                        const std::string& timePeriod);
  void cancelHistogramData(int reqId);
  void placeOrder(OrderId id, const Contract& contract, const Order& order);
  void cancelOrder(OrderId id, const OrderCancel& orderCancel);
  void reqOpenOrders();
  void reqAllOpenOrders();
  void reqAutoOpenOrders(bool bAutoBind);
  void reqCompletedOrders(bool apiOnly);
  void reqExecutions(int reqId, const ExecutionFilter& filter);
  void reqAccountUpdates(bool subscribe, const std::string& acctCode);
  void reqAccountSummary(int reqId, const std::string& groupName, const std::string& tags);
  void cancelAccountSummary(int reqId);
  void reqPositions();
  void cancelPositions();
  void reqAccountUpdatesMulti(int reqId, const std::string& account, const std::string& modelCode,
                              bool ledgerAndNLV);
  void cancelAccountUpdatesMulti(int reqId);
  void reqPnL(int reqId, const std::string& account, const std::string& modelCode);
  void cancelPnL(int reqId);
  void reqPnLSingle(int reqId, const std::string& account, const std::string& modelCode, int conId);
  void cancelPnLSingle(int reqId);
  void reqMktDepth(TickerId id, const Contract& contract, int numRows, bool isSmartDepth,
                   const TagValueList& mktDepthOptions);
  void cancelMktDepth(TickerId id, bool isSmartDepth);
  void reqTickByTickData(int reqId, const Contract& contract, const std::string& tickType,
                         int numberOfTicks, bool ignoreSize);
  void cancelTickByTickData(int reqId);
  void reqHeadTimestamp(int tickerId, const Contract& contract, const std::string& whatToShow,
                        int useRTH, int formatDate);
  void reqSecDefOptParams(int reqId, const std::string& underlyingSymbol,
                          const std::string& futFopExchange, const std::string& underlyingSecType,
                          int underlyingConId);
  void reqUserInfo(int reqId);
  void reqScannerParameters();
  void reqScannerSubscription(int tickerId, const ScannerSubscription& subscription,
                              const TagValueList& scannerSubscriptionOptions,
                              const TagValueList& scannerSubscriptionFilterOptions);
  void cancelScannerSubscription(int tickerId);

 protected:
  EWrapper* wrapper() const { return wrapper_; }

 private:
  // A frame held back by pacing: sent in order once due, by the loop or by the waiting
  // requester, whichever comes first.
  struct Paced {
    std::uint64_t seq = 0;
    Pacer::Clock::time_point due;
    int msg_id = 0;
    TickerId id_for_errors = -1;
    std::string bytes;
  };
  struct SendFailure {
    TickerId id = -1;
    int code = 0;
    std::string text;
  };

  template <class Msg>
  void send_message(int msg_id, TickerId id_for_errors, Msg& msg);
  // A request that is its message id and version only (reqCurrentTime, reqPositions...).
  void send_version_only(int msg_id);
  // A request that is its message id, version 1 and a request id (the cancels).
  void send_cancel_by_id(int msg_id, TickerId id);
  // A request that is its message id and a request id, with no version field.
  void send_by_id(int msg_id, TickerId id);
  // Under send_mu_: sends every paced frame that is due (drops all when the connection is
  // going), collects what failed, and returns when the next one is due (or max()).
  // Sends one frame on `fd` (-1: not connected); what went wrong, if anything.
  static std::optional<SendFailure> send_frame(int fd, TickerId id, int msg_id,
                                               std::string_view bytes);
  Pacer::Clock::time_point flush_paced_locked(std::vector<SendFailure>& failed);
  void finish_paced_locked(std::uint64_t seq);
  void report_failures(std::vector<SendFailure>& failed);
  // The loop's turn at held-back frames before it reads: sends the due ones, then waits
  // for input no longer than until the next is due. False: nothing to read yet.
  bool wait_paced(int fd);
  bool read_hello(int fd, std::chrono::steady_clock::time_point deadline, int& version,
                  std::string& time, std::string& why);
  void fail_connect(const std::string& host, int port, const std::string& why);
  void close_socket_locked();
  void handle_frame(std::string_view payload);
  void read_loop(int fd, int& code, std::string& reason, bool& peer_closed);
  void finish_run(int code, const std::string& reason, bool peer_closed);
  void report_loop_error(const char* what, const std::string& detail);

  EWrapper* wrapper_;
  std::unique_ptr<messages::Decoder> decoder_;

  // Lock order: send_mu_ before state_mu_. The socket is closed only under both, so a send in
  // flight never writes to a closed (or reused) descriptor.
  // Nobody sleeps holding send_mu_: a paced frame waits in paced_frames_, so neither the loop
  // (a request from inside a callback) nor disconnect() ever waits out the pacing.
  std::mutex
      send_mu_;  // serialises sends; guards writer_, pacer_, paced_frames_ and spare_buffers_
  wire::Writer writer_;
  Pacer pacer_;
  std::deque<Paced> paced_frames_;          // in wire order; due times never decrease
  std::vector<std::string> spare_buffers_;  // buffers of sent paced frames, for reuse
  std::uint64_t next_seq_ = 1;
  std::atomic<std::size_t> paced_count_{0};  // the loop's cheap look before it flushes
  // A requester waiting for its paced frame sleeps on pace_cv_ under state_mu_; finished_seq_
  // and closing_ change under state_mu_, and every change notifies, so no wake-up is lost.
  std::condition_variable pace_cv_;
  std::uint64_t finished_seq_ = 0;  // paced frames up to here are sent or dropped

  mutable std::mutex state_mu_;  // guards the connection state below
  int fd_ = -1;
  bool loop_running_ = false;
  bool connected_ = false;
  bool closing_ = false;
  std::thread::id loop_thread_;
  std::atomic<bool> stop_requested_{false};  // disconnect() asked run() to stop; read per message
  std::condition_variable run_done_cv_;
  int server_version_ = 0;
  std::string connection_time_;
  std::chrono::milliseconds connect_timeout_{5000};
  std::string optional_capabilities_;
  Console console_;

  wire::FrameReader frames_;  // filled by connect(), then read only by run()
};

}  // namespace tws
