// A client request as the simulator holds it: its kind, its id, its body as the shared field
// lists read it, and a JSON object with the broker's field names, which is what the
// recording holds and what scenario rules match against. The kinds, their decoders and
// their handlers are one table (request_registry.h).
#pragma once

#include <any>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/walk.h"
#include "tws/records/contract.h"
#include "tws/records/order.h"
#include "tws/wire/reader.h"

namespace twssim {

struct RequestKind;

struct Request {
  int msg_id = 0;
  const RequestKind* kind = nullptr;  // null for a message the simulator does not read
  std::string name;                   // the kind's name, as the recording and rules spell it
  nlohmann::json json;                // {"msg": name, ...fields}
  long req_id = -1;                   // request or order id the answer carries
  std::any body;                      // the kind's field-list record

  template <class M>
  M& body_as() {
    return std::any_cast<M&>(body);
  }
  template <class M>
  const M& body_as() const {
    return std::any_cast<const M&>(body);
  }
};

nlohmann::json contract_json(const tws::Contract& c);
nlohmann::json order_json(const tws::Order& o);
nlohmann::json tag_values_json(const tws::TagValueList& list);

}  // namespace twssim
