// Message ids of the classic TWS protocol: OUT for what the client sends, IN for what
// the server sends. Enum-like structs of int constants, so OUT::PLACE_ORDER reads as in
// the broker's API and converts to the int the wire carries. Stable.
#pragma once

namespace tws {

// These numbers go on the wire as they stand, so renumbering one would make the server read a
// different request. They are not contiguous: the runs are 1 to 25, 49 to 59, 61 to 64, 71, and 74
// to 104. IN reuses many of the same values with other meanings, for example 3 is PLACE_ORDER here
// and ORDER_STATUS there. Both sets are plain int, so the compiler cannot catch a mix-up; the
// direction of the message decides which struct applies.
struct OUT {
  static constexpr int REQ_MKT_DATA = 1;
  static constexpr int CANCEL_MKT_DATA = 2;
  static constexpr int PLACE_ORDER = 3;
  static constexpr int CANCEL_ORDER = 4;
  static constexpr int REQ_OPEN_ORDERS = 5;
  static constexpr int REQ_ACCT_DATA = 6;
  static constexpr int REQ_EXECUTIONS = 7;
  static constexpr int REQ_IDS = 8;
  static constexpr int REQ_CONTRACT_DATA = 9;
  static constexpr int REQ_MKT_DEPTH = 10;
  static constexpr int CANCEL_MKT_DEPTH = 11;
  static constexpr int REQ_NEWS_BULLETINS = 12;
  static constexpr int CANCEL_NEWS_BULLETINS = 13;
  static constexpr int SET_SERVER_LOGLEVEL = 14;
  static constexpr int REQ_AUTO_OPEN_ORDERS = 15;
  static constexpr int REQ_ALL_OPEN_ORDERS = 16;
  static constexpr int REQ_MANAGED_ACCTS = 17;
  static constexpr int REQ_FA = 18;
  static constexpr int REPLACE_FA = 19;
  static constexpr int REQ_HISTORICAL_DATA = 20;
  static constexpr int EXERCISE_OPTIONS = 21;
  static constexpr int REQ_SCANNER_SUBSCRIPTION = 22;
  static constexpr int CANCEL_SCANNER_SUBSCRIPTION = 23;
  static constexpr int REQ_SCANNER_PARAMETERS = 24;
  // A cancel id cannot be computed from its request id. Market data is 1 and 2, but historical
  // data is requested with 20 and cancelled with 25.
  static constexpr int CANCEL_HISTORICAL_DATA = 25;
  static constexpr int REQ_CURRENT_TIME = 49;
  static constexpr int REQ_REAL_TIME_BARS = 50;
  static constexpr int CANCEL_REAL_TIME_BARS = 51;
  static constexpr int REQ_FUNDAMENTAL_DATA = 52;
  static constexpr int CANCEL_FUNDAMENTAL_DATA = 53;
  static constexpr int REQ_CALC_IMPLIED_VOLAT = 54;
  static constexpr int REQ_CALC_OPTION_PRICE = 55;
  // The two calculation requests come first and their cancels after them, so 54 is cancelled by 56
  // and 55 by 57.
  static constexpr int CANCEL_CALC_IMPLIED_VOLAT = 56;
  static constexpr int CANCEL_CALC_OPTION_PRICE = 57;
  static constexpr int REQ_GLOBAL_CANCEL = 58;
  static constexpr int REQ_MARKET_DATA_TYPE = 59;
  static constexpr int REQ_POSITIONS = 61;
  static constexpr int REQ_ACCOUNT_SUMMARY = 62;
  static constexpr int CANCEL_ACCOUNT_SUMMARY = 63;
  // Positions wrap around the account summary pair: 61 is cancelled by 64, while 62 is cancelled
  // by 63.
  static constexpr int CANCEL_POSITIONS = 64;
  static constexpr int START_API = 71;
  static constexpr int REQ_POSITIONS_MULTI = 74;
  static constexpr int CANCEL_POSITIONS_MULTI = 75;
  static constexpr int REQ_ACCOUNT_UPDATES_MULTI = 76;
  static constexpr int CANCEL_ACCOUNT_UPDATES_MULTI = 77;
  static constexpr int REQ_SEC_DEF_OPT_PARAMS = 78;
  static constexpr int REQ_SOFT_DOLLAR_TIERS = 79;
  static constexpr int REQ_FAMILY_CODES = 80;
  static constexpr int REQ_MATCHING_SYMBOLS = 81;
  static constexpr int REQ_MKT_DEPTH_EXCHANGES = 82;
  static constexpr int REQ_SMART_COMPONENTS = 83;
  static constexpr int REQ_NEWS_ARTICLE = 84;
  static constexpr int REQ_NEWS_PROVIDERS = 85;
  static constexpr int REQ_HISTORICAL_NEWS = 86;
  static constexpr int REQ_HEAD_TIMESTAMP = 87;
  static constexpr int REQ_HISTOGRAM_DATA = 88;
  static constexpr int CANCEL_HISTOGRAM_DATA = 89;
  // Cancels request 87, not 89; the histogram pair 88 and 89 sits in between.
  static constexpr int CANCEL_HEAD_TIMESTAMP = 90;
  static constexpr int REQ_MARKET_RULE = 91;
  static constexpr int REQ_PNL = 92;
  static constexpr int CANCEL_PNL = 93;
  static constexpr int REQ_PNL_SINGLE = 94;
  static constexpr int CANCEL_PNL_SINGLE = 95;
  static constexpr int REQ_HISTORICAL_TICKS = 96;
  static constexpr int REQ_TICK_BY_TICK_DATA = 97;
  static constexpr int CANCEL_TICK_BY_TICK_DATA = 98;
  static constexpr int REQ_COMPLETED_ORDERS = 99;
  static constexpr int REQ_WSH_META_DATA = 100;
  static constexpr int CANCEL_WSH_META_DATA = 101;
  static constexpr int REQ_WSH_EVENT_DATA = 102;
  static constexpr int CANCEL_WSH_EVENT_DATA = 103;
  static constexpr int REQ_USER_INFO = 104;
};

// Ids that select the decoder of an incoming message. The values run from 1 to 21, then 45 to 47,
// 49 to 59, 61 to 64, and the single values 81, 90, 101 and 102, so a dispatch table indexed by id
// needs to allow for the gaps.
struct IN {
  // read_tick_price decodes the payload of this message, starting after the field that holds this
  // id.
  static constexpr int TICK_PRICE = 1;
  static constexpr int TICK_SIZE = 2;
  static constexpr int ORDER_STATUS = 3;
  static constexpr int ERR_MSG = 4;
  static constexpr int OPEN_ORDER = 5;
  static constexpr int ACCT_VALUE = 6;
  static constexpr int PORTFOLIO_VALUE = 7;
  static constexpr int ACCT_UPDATE_TIME = 8;
  static constexpr int NEXT_VALID_ID = 9;
  static constexpr int CONTRACT_DATA = 10;
  static constexpr int EXECUTION_DATA = 11;
  static constexpr int MARKET_DEPTH = 12;
  static constexpr int MARKET_DEPTH_L2 = 13;
  static constexpr int NEWS_BULLETINS = 14;
  static constexpr int MANAGED_ACCTS = 15;
  static constexpr int RECEIVE_FA = 16;
  static constexpr int HISTORICAL_DATA = 17;
  static constexpr int BOND_CONTRACT_DATA = 18;
  static constexpr int SCANNER_PARAMETERS = 19;
  static constexpr int SCANNER_DATA = 20;
  static constexpr int TICK_OPTION_COMPUTATION = 21;
  static constexpr int TICK_GENERIC = 45;
  static constexpr int TICK_STRING = 46;
  static constexpr int TICK_EFP = 47;
  // This reply and the next share their numbers with the requests in OUT (49 and 50), but that is
  // no rule: fundamental data is requested with 52 and answered with 51.
  static constexpr int CURRENT_TIME = 49;
  static constexpr int REAL_TIME_BARS = 50;
  static constexpr int FUNDAMENTAL_DATA = 51;
  // The ids ending in _END close a reply that arrives as several messages, so a collector can hand
  // over its list only once the matching one has come.
  static constexpr int CONTRACT_DATA_END = 52;
  static constexpr int OPEN_ORDER_END = 53;
  static constexpr int ACCT_DOWNLOAD_END = 54;
  static constexpr int EXECUTION_DATA_END = 55;
  static constexpr int DELTA_NEUTRAL_VALIDATION = 56;
  static constexpr int TICK_SNAPSHOT_END = 57;
  static constexpr int MARKET_DATA_TYPE = 58;
  static constexpr int COMMISSION_AND_FEES_REPORT = 59;
  static constexpr int POSITION_DATA = 61;
  static constexpr int POSITION_END = 62;
  static constexpr int ACCOUNT_SUMMARY = 63;
  static constexpr int ACCOUNT_SUMMARY_END = 64;
  static constexpr int TICK_REQ_PARAMS = 81;
  static constexpr int HISTORICAL_DATA_UPDATE = 90;
  // Completed orders are requested with 99; in OUT, 101 and 102 belong to the WSH messages.
  static constexpr int COMPLETED_ORDER = 101;
  static constexpr int COMPLETED_ORDERS_END = 102;
};

}  // namespace tws
