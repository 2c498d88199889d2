// Turns one incoming frame into EWrapper calls. Each message is decoded completely
// before its first callback, so a bad message makes no partial calls; it throws
// wire::DecodeError. An exception leaving a callback comes out as CallbackError naming
// the callback. Decode records are members, reset for each message without losing their
// strings' capacity (list elements too, through the reader's spares), so once warm no
// message of any kind allocates.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tws/fields/all.h"
#include "tws/messages/ewrapper.h"
#include "tws/wire/decode_error.h"

namespace tws::messages {

class CallbackError : public std::runtime_error {
 public:
  CallbackError(const char* callback, const std::string& what)
      : std::runtime_error(what), callback_(callback) {}
  const char* callback() const { return callback_; }

 private:
  const char* callback_;
};

class Decoder {
 public:
  explicit Decoder(EWrapper& wrapper, int server_version = kMaxClientVersion)
      : wrapper_(wrapper), server_version_(server_version) {}

  void set_server_version(int v) { server_version_ = v; }
  int server_version() const { return server_version_; }

  // Decodes one frame payload and calls the wrapper. Returns the message id, or -1 for
  // an unknown id (skipped). Throws wire::DecodeError or CallbackError.
  int dispatch(std::string_view payload);

 private:
  int decode(std::string_view payload);
  void deliver_tick_price(const fields::TickPrice& m);
  template <class Fn>
  void call(const char* name, Fn&& fn);

  EWrapper& wrapper_;
  int server_version_;
  const char* callback_ = nullptr;  // the callback entered for this message, if any

  fields::TickString tick_string_;
  fields::TickReqParams tick_req_params_;
  fields::OrderStatus order_status_;
  fields::ErrorMessage error_;
  fields::OpenOrder open_order_;
  fields::CompletedOrder completed_order_;
  fields::AccountValue account_value_;
  fields::PortfolioValue portfolio_value_;
  fields::AccountUpdateTime account_update_time_;
  fields::ContractData contract_data_;
  fields::ExecutionData execution_data_;
  fields::ManagedAccounts managed_accounts_;
  fields::HistoricalData historical_data_;
  fields::HistoricalDataUpdate historical_data_update_;
  fields::CommissionAndFees commission_;
  fields::AccountDownloadEnd account_download_end_;
  fields::AccountSummary account_summary_;
  fields::Position position_;
  fields::AccountUpdateMulti account_update_multi_;
};

// Undoes the \uXXXX escapes TWS puts into texts (error messages, long names) since the
// ASCII-7 encoding version; the result is UTF-8.
std::string& unescape_unicode(std::string& text);

}  // namespace tws::messages
