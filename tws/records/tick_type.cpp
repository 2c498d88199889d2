/*
 * Turns the numeric codes of tick types and market-data types into names for display. A tick type
 * is used directly as an index into a constant table, while a market-data type goes through a
 * switch over named constants. Both take a plain int straight from a message and answer "UNKNOWN"
 * for a code they do not cover, so callers need no range check of their own. The results are views
 * of string literals: nothing is allocated, no state changes, and a view stays valid for the whole
 * run.
 */
#include "tws/records/tick_type.h"

#include <iterator>

namespace tws {
namespace {
// The position in this table is the tick type's code: BID_SIZE is 0, BID is 1, ASK is 2, LAST is
// 4, and so on up to NOT_SET at 105. An entry inserted, removed or swapped in the middle would
// misname the codes after it without any compile error. New names therefore go directly before
// NOT_SET, in step with the codes declared in the header; NOT_SET then moves up by one.
constexpr std::string_view kTickNames[] = {"BID_SIZE",
                                           "BID",
                                           "ASK",
                                           "ASK_SIZE",
                                           "LAST",
                                           "LAST_SIZE",
                                           "HIGH",
                                           "LOW",
                                           "VOLUME",
                                           "CLOSE",
                                           "BID_OPTION_COMPUTATION",
                                           "ASK_OPTION_COMPUTATION",
                                           "LAST_OPTION_COMPUTATION",
                                           "MODEL_OPTION",
                                           "OPEN",
                                           "LOW_13_WEEK",
                                           "HIGH_13_WEEK",
                                           "LOW_26_WEEK",
                                           "HIGH_26_WEEK",
                                           "LOW_52_WEEK",
                                           "HIGH_52_WEEK",
                                           "AVG_VOLUME",
                                           "OPEN_INTEREST",
                                           "OPTION_HISTORICAL_VOL",
                                           "OPTION_IMPLIED_VOL",
                                           "OPTION_BID_EXCH",
                                           "OPTION_ASK_EXCH",
                                           "OPTION_CALL_OPEN_INTEREST",
                                           "OPTION_PUT_OPEN_INTEREST",
                                           "OPTION_CALL_VOLUME",
                                           "OPTION_PUT_VOLUME",
                                           "INDEX_FUTURE_PREMIUM",
                                           "BID_EXCH",
                                           "ASK_EXCH",
                                           "AUCTION_VOLUME",
                                           "AUCTION_PRICE",
                                           "AUCTION_IMBALANCE",
                                           "MARK_PRICE",
                                           "BID_EFP_COMPUTATION",
                                           "ASK_EFP_COMPUTATION",
                                           "LAST_EFP_COMPUTATION",
                                           "OPEN_EFP_COMPUTATION",
                                           "HIGH_EFP_COMPUTATION",
                                           "LOW_EFP_COMPUTATION",
                                           "CLOSE_EFP_COMPUTATION",
                                           "LAST_TIMESTAMP",
                                           "SHORTABLE",
                                           "FUNDAMENTAL_RATIOS",
                                           "RT_VOLUME",
                                           "HALTED",
                                           "BID_YIELD",
                                           "ASK_YIELD",
                                           "LAST_YIELD",
                                           "CUST_OPTION_COMPUTATION",
                                           "TRADE_COUNT",
                                           "TRADE_RATE",
                                           "VOLUME_RATE",
                                           "LAST_RTH_TRADE",
                                           "RT_HISTORICAL_VOL",
                                           "IB_DIVIDENDS",
                                           "BOND_FACTOR_MULTIPLIER",
                                           "REGULATORY_IMBALANCE",
                                           "NEWS_TICK",
                                           "SHORT_TERM_VOLUME_3_MIN",
                                           "SHORT_TERM_VOLUME_5_MIN",
                                           "SHORT_TERM_VOLUME_10_MIN",
                                           "DELAYED_BID",
                                           "DELAYED_ASK",
                                           "DELAYED_LAST",
                                           "DELAYED_BID_SIZE",
                                           "DELAYED_ASK_SIZE",
                                           "DELAYED_LAST_SIZE",
                                           "DELAYED_HIGH",
                                           "DELAYED_LOW",
                                           "DELAYED_VOLUME",
                                           "DELAYED_CLOSE",
                                           "DELAYED_OPEN",
                                           "RT_TRD_VOLUME",
                                           "CREDITMAN_MARK_PRICE",
                                           "CREDITMAN_SLOW_MARK_PRICE",
                                           "DELAYED_BID_OPTION",
                                           "DELAYED_ASK_OPTION",
                                           "DELAYED_LAST_OPTION",
                                           "DELAYED_MODEL_OPTION",
                                           "LAST_EXCH",
                                           "LAST_REG_TIME",
                                           "FUTURES_OPEN_INTEREST",
                                           "AVG_OPT_VOLUME",
                                           "DELAYED_LAST_TIMESTAMP",
                                           "SHORTABLE_SHARES",
                                           "DELAYED_HALTED",
                                           "REUTERS_2_MUTUAL_FUNDS",
                                           "ETF_NAV_CLOSE",
                                           "ETF_NAV_PRIOR_CLOSE",
                                           "ETF_NAV_BID",
                                           "ETF_NAV_ASK",
                                           "ETF_NAV_LAST",
                                           "ETF_FROZEN_NAV_LAST",
                                           "ETF_NAV_HIGH",
                                           "ETF_NAV_LOW",
                                           "SOCIAL_MARKET_ANALYTICS",
                                           "ESTIMATED_IPO_MIDPOINT",
                                           "FINAL_IPO_LAST",
                                           "DELAYED_YIELD_BID",
                                           "DELAYED_YIELD_ASK",
                                           "NOT_SET"};
}  // namespace

// Returns the table entry for a code, or "UNKNOWN" outside 0 to 105. NOT_SET is an entry like the
// others, so 105 gives "NOT_SET", while 106 and -1 give "UNKNOWN"; a caller that looks for missing
// types has to consider both answers.
std::string_view TickTypeEnum::to_str(int tick_type) {
  // The bounds must be checked before the lookup, since indexing a plain array checks nothing.
  // std::size takes the length from the table itself, so the limit follows when a name is added.
  // The cast to int keeps the comparison between signed values.
  if (tick_type < 0 || tick_type >= static_cast<int>(std::size(kTickNames))) return "UNKNOWN";
  // The view refers to a literal with static storage, so it may be kept or returned further
  // without copying the text.
  return kTickNames[tick_type];
}

// Uses the constants of MarketDataTypeEnum as case labels, so the mapping does not depend on their
// values or on the order of the cases, unlike the table above. The parameter is an int, so the
// compiler will not warn when a new type has no case here; it would show up as "UNKNOWN" until one
// is added.
std::string_view MarketDataTypeEnum::to_str(int market_data_type) {
  switch (market_data_type) {
    case REALTIME:
      return "REALTIME";
    case FROZEN:
      return "FROZEN";
    case DELAYED:
      return "DELAYED";
    case DELAYED_FROZEN:
      return "DELAYED_FROZEN";
    // Catches codes that match none of the four constants, and ensures that each path returns a
    // value.
    default:
      return "UNKNOWN";
  }
}

}  // namespace tws
