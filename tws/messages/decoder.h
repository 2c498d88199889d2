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

namespace tws::wire {
class Reader;
}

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
  void decode_contract_data(wire::Reader& reader, int server_version);
  void deliver_tick_price(const fields::TickPrice& m);
  template <class Fn>
  struct Delivery;
  // The call of a callback `name`: made with its arguments, it marks the callback entered
  // and calls `fn` with them.
  template <class Fn>
  Delivery<Fn> deliver(const char* name, Fn fn);

  EWrapper& wrapper_;
  int server_version_;
  const char* entered_callback_ = nullptr;  // the callback entered for this message, if any

  // The records the list keeps (KEPT, RESET), one per callback; HISTORICAL_DATA's,
  // SCANNER_DATA's, TICK_BY_TICK's and CONTRACT_DATA's by hand.
#define TWS_DECODER_RECORD_FRESH(cb, record)
#define TWS_DECODER_RECORD_OWN(cb, record)
#define TWS_DECODER_RECORD_NONE(cb, record)
#define TWS_DECODER_RECORD_KEPT(cb, record) fields::record cb##_;
#define TWS_DECODER_RECORD_RESET(cb, record) fields::record cb##_;
#define TWS_DECODER_RECORD(cb, message, record, delivery, parameters, names, values) \
  TWS_DECODER_RECORD_##delivery(cb, record)
  TWS_CALLBACKS(TWS_DECODER_RECORD)
#undef TWS_DECODER_RECORD
#undef TWS_DECODER_RECORD_RESET
#undef TWS_DECODER_RECORD_KEPT
#undef TWS_DECODER_RECORD_NONE
#undef TWS_DECODER_RECORD_OWN
#undef TWS_DECODER_RECORD_FRESH
  fields::HistoricalData historical_data_;
  fields::ScannerData scanner_data_;
  fields::TickByTick tick_by_tick_;
  fields::ContractData contract_data_;
};

// Undoes the \uXXXX escapes TWS puts into texts (error messages, long names) since the
// ASCII-7 encoding version; the result is UTF-8.
std::string& unescape_unicode(std::string& text);

}  // namespace tws::messages
