// Decoding of the client requests the simulator answers, through the shared field lists:
// each becomes its typed message plus a JSON object with the broker's field names, which is
// what the recording holds and what scenario rules match against. A bad field throws
// tws::wire::DecodeError.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/walk.h"
#include "tws/wire/reader.h"

namespace twssim {

struct Request {
  int msg_id = 0;
  std::string name;     // as in request_names(); empty for a message the simulator ignores
  nlohmann::json json;  // {"msg": name, ...fields}
  long req_id = -1;     // request or order id the answer carries
  std::variant<std::monostate, tf::StartApi, tf::ReqIds, tf::ReqContractDetails, tf::ReqMktData,
               tf::CancelById, tf::ReqMarketDataType, tf::ReqRealTimeBars, tf::ReqHistoricalData,
               tf::PlaceOrder, tf::CancelOrder, tf::ReqAccountUpdates, tf::VersionOnly,
               tf::ReqAutoOpenOrders, tf::ReqCompletedOrders, tf::ReqExecutions,
               tf::ReqAccountSummary, tf::ReqAccountUpdatesMulti, tf::ReqPnL, tf::ReqPnLSingle,
               tf::CancelPnL>
      body;
};

// Reads the request after its message id. Unknown ids give a Request without a name.
Request decode_request(int msg_id, tws::wire::Reader& r, int server_version);

// The names of the client requests as the recording and the rules spell them, one for each
// kind the decoder reads.
const std::vector<std::string_view>& request_names();

nlohmann::json contract_json(const tws::Contract& c);
nlohmann::json order_json(const tws::Order& o);

}  // namespace twssim
