// The requests a session answers, one row per kind. A new request kind is a row here and its
// handler in the part of the session that serves its kind (session_market.h, ...).
#include <algorithm>
#include <string_view>

#include "sim/request_decode.h"
#include "sim/request_registry.h"
#include "sim/session.h"

namespace twssim {

using tws::IN;
using tws::OUT;

// The display-group requests, which our client does not send.
constexpr int kQueryDisplayGroups = 67;
// The four display-group ids share one number space with tws::OUT in the table below, so an id
// that an OUT row already uses stops the build at the static_assert. Their rows all lead to
// unserved, which gives the sender a refusal carrying the request's name.
constexpr int kSubscribeToGroupEvents = 68;
constexpr int kUpdateDisplayGroup = 69;
constexpr int kUnsubscribeFromGroupEvents = 70;

// The class a member pointer belongs to: a handler's part of the session, a table's streams.
template <class>
struct ClassOf;
// Matches pointers to member functions as well as to data members, since Member may deduce to a
// function type: &Session::start_api gives Session, and &MarketDataStreams::books gives
// MarketDataStreams. The primary template is only declared, so anything but a member pointer fails
// to compile. A pointer to an inherited member names the base class that declares it, so a handler
// that a part merely inherits would look for a part() overload of that base.
template <class Member, class Class>
struct ClassOf<Member Class::*> {
  using type = Class;
};

// A friend of Session: the rows name the handlers of its parts and its own.
struct RequestRegistry {
  // The second parameter is only a tag: serve passes a null pointer of the handler's class,
  // overload resolution picks the part by its type, and the pointer is never read. A new part of
  // the session needs an overload here before a row can name its handlers; without one the row
  // does not compile.
  static Session& part(Session& s, Session*) { return s; }
  static MarketDataRequests& part(Session& s, MarketDataRequests*) { return s.market_data_; }
  static BarRequests& part(Session& s, BarRequests*) { return s.bars_; }
  static AccountRequests& part(Session& s, AccountRequests*) { return s.account_; }
  static ReferenceRequests& part(Session& s, ReferenceRequests*) { return s.reference_; }
  static OrderRequests& part(Session& s, OrderRequests*) { return s.orders_; }
  // Calls `handler` on the part of `s` it belongs to.
  template <auto handler>
  static void serve(Session& s, Request& q) {
    using Part = typename ClassOf<decltype(handler)>::type;
    (part(s, static_cast<Part*>(nullptr)).*handler)(q);
  }

  // The same choice by tag as part(), one level deeper: the tables are members of each part's
  // streams object, so forget<&MarketDataStreams::books> resolves to market_data_.streams().books
  // and erases the request's id there. Erasing an id that is absent changes nothing, which is why
  // forget needs no lookup first.
  static MarketDataStreams& streams(Session& s, MarketDataStreams*) {
    return s.market_data_.streams();
  }
  static BarStreams& streams(Session& s, BarStreams*) { return s.bars_.streams(); }
  // Both P&L cancels erase from the one pnl table here, so cancelPnL and cancelPnLSingle each end
  // whatever subscription holds the id, of the account or of a single position.
  static AccountStreams& streams(Session& s, AccountStreams*) { return s.account_.streams(); }
  // A cancel TWS answers with nothing, whether it knows the id or not: the subscription of
  // that id in `table` (books, tick-by-tick and bar streams, scans, summaries, P&L) ends.
  template <auto table>
  static void forget(Session& s, Request& q) {
    using Streams = typename ClassOf<decltype(table)>::type;
    (streams(s, static_cast<Streams*>(nullptr)).*table).erase(q.req_id);
  }
  // What TWS says nothing to: a change of its log level, the cancel of an answer that went
  // out whole.
  static void says_nothing(Session&, Request&) {}
  // The cancel of a request of `request_msg` whose answer the latency model may still hold
  // back: the held answer is dropped unsent, and TWS says nothing; with none held the cancel
  // is `otherwise`'s.
  template <int request_msg, auto otherwise = says_nothing>
  static void drop_held(Session& s, Request& q) {
    // Finds the first held entry of that kind and id. At most one is dropped for each cancel, so
    // if two entries matched, the second would stay in deferred_.
    const auto held =
        std::find_if(s.deferred_.begin(), s.deferred_.end(), [&](const Session::Deferred& d) {
          // Both halves are needed because the queue mixes kinds. With a histogram and a head
          // timestamp both held under id 5, cancelHistogramData 5 must drop the first and leave
          // the second. The id compared is q.req_id, so the decoder of a cancel's row has to fill
          // it in.
          return d.request.msg_id == request_msg && d.request.req_id == q.req_id;
        });
    // Nothing held means the request has already been served or was never made. For
    // cancelHistoricalData the cancel then goes on to BarRequests::cancel_historical_data; the
    // other users of drop_held take the default and stay silent. The return also keeps end() away
    // from the erase below, where it would be undefined behaviour.
    if (held == s.deferred_.end()) return otherwise(s, q);
    s.deferred_.erase(held);
  }

  // The columns are the message id, the name, the decoder, the handler and, on some rows, the
  // Latency member that applies to the kind. The decoder's type must be the one the handler asks
  // body_as for: scanner_subscription reads tf::ReqScannerSubscription, so its row decodes exactly
  // that. The compiler does not link the two columns, so change them together. Lookups go by id,
  // so the order of rows matters only to listings such as request_names().
  static constexpr RequestKind kinds[] = {
      // connection
      {OUT::START_API, "startApi", decode_as<tf::StartApi>, serve<&Session::start_api>},
      {OUT::REQ_IDS, "reqIds", decode_as<tf::ReqIds>, serve<&Session::next_ids>},
      {OUT::REQ_CURRENT_TIME, "reqCurrentTime", decode_as<tf::VersionOnly>,
       serve<&Session::current_time>},
      // contracts
      {OUT::REQ_CONTRACT_DATA, "reqContractDetails", decode_as<tf::ReqContractDetails>,
       serve<&ReferenceRequests::contract_details>, &Latency::contract_details},
      // market data
      {OUT::REQ_MKT_DATA, "reqMktData", decode_as<tf::ReqMktData>,
       serve<&MarketDataRequests::market_data>},
      {OUT::CANCEL_MKT_DATA, "cancelMktData", decode_as<tf::CancelById>,
       serve<&MarketDataRequests::cancel_market_data>},
      {OUT::REQ_MARKET_DATA_TYPE, "reqMarketDataType", decode_as<tf::ReqMarketDataType>,
       serve<&MarketDataRequests::market_data_type>},
      {OUT::REQ_MKT_DEPTH, "reqMktDepth", decode_as<tf::ReqMktDepth>,
       serve<&MarketDataRequests::market_depth>},
      {OUT::CANCEL_MKT_DEPTH, "cancelMktDepth", decode_as<tf::CancelMktDepth>,
       forget<&MarketDataStreams::books>},
      {OUT::REQ_TICK_BY_TICK_DATA, "reqTickByTickData", decode_as<tf::ReqTickByTickData>,
       serve<&MarketDataRequests::tick_by_tick>},
      {OUT::CANCEL_TICK_BY_TICK_DATA, "cancelTickByTickData", decode_as<tf::ReqById>,
       forget<&MarketDataStreams::tick_streams>},
      // realtime bars and history
      {OUT::REQ_REAL_TIME_BARS, "reqRealTimeBars", decode_as<tf::ReqRealTimeBars>,
       serve<&BarRequests::realtime_bars>},
      {OUT::CANCEL_REAL_TIME_BARS, "cancelRealTimeBars", decode_as<tf::CancelById>,
       forget<&BarStreams::realtime>},
      {OUT::REQ_HISTORICAL_DATA, "reqHistoricalData", decode_as<tf::ReqHistoricalData>,
       serve<&BarRequests::historical_data>, &Latency::history},
      {OUT::CANCEL_HISTORICAL_DATA, "cancelHistoricalData", decode_as<tf::CancelById>,
       drop_held<OUT::REQ_HISTORICAL_DATA, serve<&BarRequests::cancel_historical_data>>},
      {OUT::REQ_HISTORICAL_TICKS, "reqHistoricalTicks", decode_as<tf::ReqHistoricalTicks>,
       serve<&BarRequests::historical_ticks>, &Latency::history},
      {OUT::REQ_HISTOGRAM_DATA, "reqHistogramData", decode_as<tf::ReqHistogramData>,
       serve<&BarRequests::histogram_data>, &Latency::history},
      {OUT::CANCEL_HISTOGRAM_DATA, "cancelHistogramData", decode_as<tf::ReqById>,
       drop_held<OUT::REQ_HISTOGRAM_DATA>},
      // orders
      {OUT::PLACE_ORDER, "placeOrder", decode_as<tf::PlaceOrder>,
       serve<&OrderRequests::place_order>},
      {OUT::CANCEL_ORDER, "cancelOrder", decode_as<tf::CancelOrder>,
       serve<&OrderRequests::cancel_order>},
      {OUT::REQ_GLOBAL_CANCEL, "reqGlobalCancel", decode_global_cancel,
       serve<&OrderRequests::global_cancel>},
      {OUT::REQ_OPEN_ORDERS, "reqOpenOrders", decode_as<tf::VersionOnly>,
       serve<&OrderRequests::open_orders>},
      {OUT::REQ_ALL_OPEN_ORDERS, "reqAllOpenOrders", decode_as<tf::VersionOnly>,
       serve<&OrderRequests::all_open_orders>},
      {OUT::REQ_AUTO_OPEN_ORDERS, "reqAutoOpenOrders", decode_as<tf::ReqAutoOpenOrders>,
       serve<&OrderRequests::auto_open_orders>},
      {OUT::REQ_COMPLETED_ORDERS, "reqCompletedOrders", decode_as<tf::ReqCompletedOrders>,
       serve<&OrderRequests::completed_orders>},
      {OUT::REQ_EXECUTIONS, "reqExecutions", decode_as<tf::ReqExecutions>,
       serve<&OrderRequests::executions>},
      // account
      {OUT::REQ_ACCT_DATA, "reqAccountUpdates", decode_as<tf::ReqAccountUpdates>,
       serve<&AccountRequests::account_updates>},
      {OUT::REQ_POSITIONS, "reqPositions", decode_as<tf::VersionOnly>,
       serve<&AccountRequests::positions>},
      {OUT::CANCEL_POSITIONS, "cancelPositions", decode_as<tf::VersionOnly>,
       serve<&AccountRequests::cancel_positions>},
      {OUT::REQ_ACCOUNT_SUMMARY, "reqAccountSummary", decode_as<tf::ReqAccountSummary>,
       serve<&AccountRequests::account_summary>},
      {OUT::CANCEL_ACCOUNT_SUMMARY, "cancelAccountSummary", decode_as<tf::CancelById>,
       forget<&AccountStreams::summaries>},
      {OUT::REQ_ACCOUNT_UPDATES_MULTI, "reqAccountUpdatesMulti",
       decode_as<tf::ReqAccountUpdatesMulti>, serve<&AccountRequests::account_updates_multi>},
      {OUT::CANCEL_ACCOUNT_UPDATES_MULTI, "cancelAccountUpdatesMulti", decode_as<tf::CancelById>,
       forget<&AccountStreams::multi>},
      {OUT::REQ_PNL, "reqPnL", decode_as<tf::ReqPnL>, serve<&AccountRequests::pnl>},
      {OUT::CANCEL_PNL, "cancelPnL", decode_as<tf::CancelPnL>, forget<&AccountStreams::pnl>},
      {OUT::REQ_PNL_SINGLE, "reqPnLSingle", decode_as<tf::ReqPnLSingle>,
       serve<&AccountRequests::pnl_single>},
      {OUT::CANCEL_PNL_SINGLE, "cancelPnLSingle", decode_as<tf::CancelPnL>,
       forget<&AccountStreams::pnl>},
      {OUT::REQ_MANAGED_ACCTS, "reqManagedAccts", decode_as<tf::VersionOnly>,
       serve<&ReferenceRequests::managed_accounts>},
      // reference data
      {OUT::REQ_HEAD_TIMESTAMP, "reqHeadTimestamp", decode_as<tf::ReqHeadTimestamp>,
       serve<&ReferenceRequests::head_timestamp>, &Latency::history},
      {OUT::CANCEL_HEAD_TIMESTAMP, "cancelHeadTimestamp", decode_as<tf::ReqById>,
       drop_held<OUT::REQ_HEAD_TIMESTAMP>},
      {OUT::REQ_MARKET_RULE, "reqMarketRule", decode_as<tf::ReqMarketRule>,
       serve<&ReferenceRequests::market_rule>},
      {OUT::REQ_MATCHING_SYMBOLS, "reqMatchingSymbols", decode_as<tf::ReqMatchingSymbols>,
       serve<&ReferenceRequests::matching_symbols>},
      {OUT::REQ_SEC_DEF_OPT_PARAMS, "reqSecDefOptParams", decode_as<tf::ReqSecDefOptParams>,
       serve<&ReferenceRequests::option_parameters>, &Latency::contract_details},
      {OUT::REQ_SMART_COMPONENTS, "reqSmartComponents", decode_as<tf::ReqSmartComponents>,
       serve<&ReferenceRequests::smart_components>},
      {OUT::REQ_USER_INFO, "reqUserInfo", decode_as<tf::ReqById>,
       serve<&ReferenceRequests::empty_answer<tf::UserInfo, IN::USER_INFO>>},
      {OUT::REQ_FAMILY_CODES, "reqFamilyCodes", decode_as<tf::NoFields>,
       serve<&ReferenceRequests::family_codes>},
      {OUT::REQ_NEWS_PROVIDERS, "reqNewsProviders", decode_as<tf::NoFields>,
       serve<&ReferenceRequests::empty_answer<tf::NewsProviders, IN::NEWS_PROVIDERS>>},
      {OUT::REQ_SOFT_DOLLAR_TIERS, "reqSoftDollarTiers", decode_as<tf::ReqById>,
       serve<&ReferenceRequests::empty_answer<tf::SoftDollarTiers, IN::SOFT_DOLLAR_TIERS>>},
      {OUT::REQ_MKT_DEPTH_EXCHANGES, "reqMktDepthExchanges", decode_as<tf::NoFields>,
       serve<&ReferenceRequests::empty_answer<tf::MktDepthExchanges, IN::MKT_DEPTH_EXCHANGES>>},
      {OUT::REQ_SCANNER_PARAMETERS, "reqScannerParameters", decode_as<tf::VersionOnly>,
       serve<&MarketDataRequests::scanner_parameters>},
      {OUT::REQ_SCANNER_SUBSCRIPTION, "reqScannerSubscription",
       decode_as<tf::ReqScannerSubscription>, serve<&MarketDataRequests::scanner_subscription>},
      {OUT::CANCEL_SCANNER_SUBSCRIPTION, "cancelScannerSubscription", decode_as<tf::CancelById>,
       forget<&MarketDataStreams::scans>},
      {OUT::SET_SERVER_LOGLEVEL, "setServerLogLevel", decode_id_only<-1>, says_nothing},
      // read only as far as the id their refusal carries
      {OUT::REQ_NEWS_BULLETINS, "reqNewsBulletins", decode_id_only<-1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_NEWS_BULLETINS, "cancelNewsBulletins", decode_id_only<-1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_FA, "requestFA", decode_id_only<-1>, serve<&ReferenceRequests::unserved>},
      {OUT::REPLACE_FA, "replaceFA", decode_id_only<3>, serve<&ReferenceRequests::unserved>},
      {OUT::EXERCISE_OPTIONS, "exerciseOptions", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_FUNDAMENTAL_DATA, "reqFundamentalData", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_FUNDAMENTAL_DATA, "cancelFundamentalData", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_CALC_IMPLIED_VOLAT, "calculateImpliedVolatility", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_CALC_OPTION_PRICE, "calculateOptionPrice", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_CALC_IMPLIED_VOLAT, "cancelCalculateImpliedVolatility", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_CALC_OPTION_PRICE, "cancelCalculateOptionPrice", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {kQueryDisplayGroups, "queryDisplayGroups", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {kSubscribeToGroupEvents, "subscribeToGroupEvents", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {kUpdateDisplayGroup, "updateDisplayGroup", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {kUnsubscribeFromGroupEvents, "unsubscribeFromGroupEvents", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_POSITIONS_MULTI, "reqPositionsMulti", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_POSITIONS_MULTI, "cancelPositionsMulti", decode_id_only<1>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_NEWS_ARTICLE, "reqNewsArticle", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_HISTORICAL_NEWS, "reqHistoricalNews", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_WSH_META_DATA, "reqWshMetaData", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_WSH_META_DATA, "cancelWshMetaData", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
      {OUT::REQ_WSH_EVENT_DATA, "reqWshEventData", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
      {OUT::CANCEL_WSH_EVENT_DATA, "cancelWshEventData", decode_id_only<0>,
       serve<&ReferenceRequests::unserved>},
  };

  // Every row decodes and answers, and no id or name is read two ways. GCC's null-pointer
  // sanitizer (-fsanitize=undefined, only in the asan tree, which GCC names by ASan's macro
  // alone) keeps function addresses out of constant expressions: that tree checks the ids and
  // names, every other build the functions too.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
  static constexpr bool kFunctionsAreConstants = false;
#else
  // When this is false, the && in well_formed stops before it reads a function pointer, which
  // keeps the whole check a constant expression.
  static constexpr bool kFunctionsAreConstants = true;
#endif
  // Evaluated by the compiler through the static_assert below, so a bad row is a build error and
  // costs nothing at run time.
  static constexpr bool well_formed() {
    for (std::size_t a = 0; a < std::size(kinds); ++a) {
      if (kFunctionsAreConstants && (!kinds[a].decode || !kinds[a].handle)) return false;
      // Starting at a + 1 compares each pair once and never a row with itself, which would count
      // as a duplicate: four rows make six comparisons. The names go through string_view so that
      // their characters are compared and not the addresses of the literals.
      for (std::size_t b = a + 1; b < std::size(kinds); ++b)
        if (kinds[a].msg_id == kinds[b].msg_id ||
            std::string_view(kinds[a].name) == std::string_view(kinds[b].name))
          return false;
    }
    return true;
  }
};
// Stands outside the struct because a constexpr member function cannot be evaluated at compile
// time until its class is complete.
static_assert(RequestRegistry::well_formed(),
              "each request kind: one id, one name, a decoder and a handler");

// The span views a static constexpr array, so it stays valid for the whole run, and its rows
// cannot be changed through it.
std::span<const RequestKind> request_kinds() {
  return RequestRegistry::kinds;
}

// A linear search; the first match is the only one, since the static_assert rules out a second row
// with the same id. The result points into the static table, so callers may keep it and must not
// free it. An id with no row gives null.
const RequestKind* find_request_kind(int msg_id) {
  const auto kinds = request_kinds();
  const auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const RequestKind& k) { return k.msg_id == msg_id; });
  // The end test has to come first, as &*it on end() would dereference past the last row.
  return it == kinds.end() ? nullptr : &*it;
}

// Turns one message into a Request: finds the row by id, lets its decoder read the fields from r,
// then labels the result from the row. It only decodes; running the handler is left to the caller.
Request decode_request(int msg_id, tws::wire::Reader& r, int server_version) {
  Request q;
  // Set before the lookup, so that a message of an unknown kind still says which id it came with.
  q.msg_id = msg_id;
  const RequestKind* kind = find_request_kind(msg_id);
  // For an unknown id nothing is read from r, and kind, name and json keep the values a new
  // Request has.
  if (!kind) return q;
  // If a decoder throws, the exception passes straight through and the half-filled q is lost with
  // it, so a caller never receives a request whose kind is set but whose fields were not fully
  // read.
  kind->decode(q, r, server_version);
  // A pointer into the static table, so it stays good however long the request lives, for instance
  // while it waits in Session's deferred_.
  q.kind = kind;
  q.name = kind->name;
  // Written after decoding, so the row's name is what stands under "msg" whatever the decoder put
  // into json.
  q.json["msg"] = q.name;
  return q;
}

// The names in table order. The vector is built on the first call, which C++ makes safe when
// threads race to it, and later calls return the same one. The lambda is called on the spot so
// that the finished vector can be const.
const std::vector<std::string_view>& request_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& k : request_kinds()) v.push_back(k.name);
    return v;
  }();
  return names;
}

}  // namespace twssim
