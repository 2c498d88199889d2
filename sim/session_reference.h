// The reference requests of one session: contract details (session_contracts.cpp), head
// timestamps, market rules, symbol search, option chains, SMART components and the lists TWS
// answers, and the kinds the simulator reads but does not serve (session_reference.cpp).
// They answer at once and keep nothing open.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/requests.h"
#include "sim/session_context.h"

namespace twssim {

class ReferenceRequests : SessionPart {
 public:
  using SessionPart::SessionPart;

  // Contracts (session_contracts.cpp).
  void contract_details(Request& q);
  // One contractData of `i`, under the exchange asked for, with a scenario's overrides.
  void send_contract_data(long req_id, const Instrument& i, const std::string& exchange,
                          const nlohmann::json& overrides);

  // Reference data (session_reference.cpp).
  void managed_accounts(Request& q);
  void head_timestamp(Request& q);
  void market_rule(Request& q);
  void matching_symbols(Request& q);
  void option_parameters(Request& q);
  void smart_components(Request& q);
  void family_codes(Request& q);
  // What an account without the service gets (user info, soft-dollar tiers, news providers,
  // depth exchanges): the answer empty, with the request's id where it carries one.
  template <class Answer, int msg_id>
  void empty_answer(Request& q) {
    Answer m;
    if constexpr (requires { m.reqId; }) m.reqId = q.req_id;
    to_client_.send(msg_id, m);
  }
  // A kind read but not served: refused with its request id and its name.
  void unserved(Request& q);
};

}  // namespace twssim
