// Ticks to quotes and order books.
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/market_data_state.h"
#include "velkor_trader/errors.h"

namespace brokerlink {

// Answers the gateway's market-data calls and tick callbacks without storing a quote or book.
// Requesting data, reading a quote or order book and looking up a security by request id throw
// NotImplementedError with the method's name; the tick and processing handlers accept their
// arguments and do nothing.
long BrokerLink::req_market_data(const tws::Contract&, const Security&) {
  throw velkor_trader::NotImplementedError("req_market_data");
}
void BrokerLink::on_tick_price(long, int, double) {}
void BrokerLink::on_tick_size(long, int, tws::Decimal) {}
void BrokerLink::process_quote(const Quote&) {}
void BrokerLink::process_orderbook(const OrderBook&) {}
std::optional<Quote> BrokerLink::get_quote(const Security&) {
  throw velkor_trader::NotImplementedError("get_quote");
}
std::optional<OrderBook> BrokerLink::get_orderbook(const Security&) {
  throw velkor_trader::NotImplementedError("get_orderbook");
}
std::optional<Security> BrokerLink::get_security_from_ib_quotes_reqid(long) const {
  throw velkor_trader::NotImplementedError("get_security_from_ib_quotes_reqid");
}

}  // namespace brokerlink
