// Realtime aggregation, historical bars, recent-bar queries and bar helpers.
#include "gateways/ib/brokerlink/brokerlink.h"
#include "velkor_trader/errors.h"

namespace brokerlink {

using velkor_trader::NotImplementedError;

// Throws before anything is sent or written, so no id enters ib_bars_reqid and the caller has no
// stream to cancel.
long BrokerLink::req_realtime_bars(const tws::Contract&, const Security&, const std::string&) {
  throw NotImplementedError("req_realtime_bars");
}
// Drops the bar whatever its id; no table in BarsState changes, so the bar lock is not taken.
void BrokerLink::on_realtime_bar(long, long, double, double, double, double, tws::Decimal,
                                 tws::Decimal, int) {}
// An unknown id ends in the exception too, not in nullopt, so testing the result for empty is not
// enough.
std::optional<Security> BrokerLink::get_security_from_ib_bars_reqid(long) const {
  throw NotImplementedError("get_security_from_ib_bars_reqid");
}
std::optional<std::string> BrokerLink::get_bar_interval_from_ib_bars_reqid(long) const {
  throw NotImplementedError("get_bar_interval_from_ib_bars_reqid");
}
// As with the realtime request, the exception comes first: ib_hist_bars_reqid and hist_bars_end
// keep what they held.
long BrokerLink::req_hist_bars(const tws::Contract&, const Security&, const std::string&, int,
                               bool) {
  throw NotImplementedError("req_hist_bars");
}
// Neither history callback stores a bar or sets an event, so a wait on ib_hist_bars_done is not
// ended from here.
void BrokerLink::on_historical_data(long, const tws::BarData&) {}
void BrokerLink::on_historical_data_end(int, const std::string&, const std::string&) {}
std::optional<Security> BrokerLink::get_security_from_ib_hist_bars_reqid(long) const {
  throw NotImplementedError("get_security_from_ib_hist_bars_reqid");
}
std::optional<std::string> BrokerLink::get_bar_interval_from_ib_hist_bars_reqid(long) const {
  throw NotImplementedError("get_bar_interval_from_ib_hist_bars_reqid");
}
// Throws instead of returning an empty vector, which a caller could take for a security without
// bars yet.
std::vector<Bar> BrokerLink::get_recent_bars(const Security&, std::optional<std::string>) {
  throw NotImplementedError("get_recent_bars");
}
Bar BrokerLink::get_recent_bar(const Security&, std::optional<std::string>) {
  throw NotImplementedError("get_recent_bar");
}
velkor_trader::RecentData BrokerLink::get_recent_data(const Security&, const Options&) {
  throw NotImplementedError("get_recent_data");
}
CapitalDistribution BrokerLink::get_recent_capital_distribution(const Security&) {
  throw NotImplementedError("get_recent_capital_distribution");
}
// No argument is read, so a zero count or absent sessions give the same exception.
std::vector<Bar> BrokerLink::req_historical_bars(const Security&, int, const std::string&, DateTime,
                                                 std::optional<std::vector<TradingSession>>,
                                                 const std::string&) {
  throw NotImplementedError("req_historical_bars");
}

}  // namespace brokerlink
