// Server versions at which the classic protocol gained fields, from the first one a
// field list of ours tests (100) up to the highest we announce. Stable.
#pragma once

namespace tws {

// The range this edition announces in the greeting, and the lowest server version its
// field lists are written for; a server below that is refused at connect.
inline constexpr int kMinClientVersion = 100;
// Equal to the last constant below, MIN_SERVER_VER_CME_TAGGING_FIELDS_IN_OPEN_ORDER. The server
// may settle on any version up to this one, and fields are told apart only by their position.
// Raise it only after the field lists handle everything the newer versions add, or each field
// after an unexpected one is read as its neighbour.
inline constexpr int kMaxClientVersion = 193;
// Higher than kMinClientVersion, so the two limits do different jobs: a server at 150 lies inside
// the announced range and is still refused. Accepted servers therefore start at 176, and a test
// against a constant of 176 or less holds for each of them.
inline constexpr int kMinServerVersion = 176;

// Each constant names the first version that has the change, so the test is "server version >=
// constant": 101 has it, 100 does not. The list is kept in ascending order.
inline constexpr int MIN_SERVER_VER_FRACTIONAL_POSITIONS = 101;
inline constexpr int MIN_SERVER_VER_PEGGED_TO_BENCHMARK = 102;
inline constexpr int MIN_SERVER_VER_MODELS_SUPPORT = 103;
inline constexpr int MIN_SERVER_VER_SEC_DEF_OPT_PARAMS_REQ = 104;
inline constexpr int MIN_SERVER_VER_EXT_OPERATOR = 105;
inline constexpr int MIN_SERVER_VER_SOFT_DOLLAR_TIER = 106;
inline constexpr int MIN_SERVER_VER_REQ_FAMILY_CODES = 107;
inline constexpr int MIN_SERVER_VER_REQ_MATCHING_SYMBOLS = 108;
inline constexpr int MIN_SERVER_VER_PAST_LIMIT = 109;
inline constexpr int MIN_SERVER_VER_MD_SIZE_MULTIPLIER = 110;
inline constexpr int MIN_SERVER_VER_CASH_QTY = 111;
inline constexpr int MIN_SERVER_VER_REQ_MKT_DEPTH_EXCHANGES = 112;
inline constexpr int MIN_SERVER_VER_TICK_NEWS = 113;
inline constexpr int MIN_SERVER_VER_REQ_SMART_COMPONENTS = 114;
inline constexpr int MIN_SERVER_VER_REQ_NEWS_PROVIDERS = 115;
inline constexpr int MIN_SERVER_VER_REQ_NEWS_ARTICLE = 116;
inline constexpr int MIN_SERVER_VER_REQ_HISTORICAL_NEWS = 117;
inline constexpr int MIN_SERVER_VER_REQ_HEAD_TIMESTAMP = 118;
inline constexpr int MIN_SERVER_VER_REQ_HISTOGRAM = 119;
inline constexpr int MIN_SERVER_VER_SERVICE_DATA_TYPE = 120;
inline constexpr int MIN_SERVER_VER_AGG_GROUP = 121;
inline constexpr int MIN_SERVER_VER_UNDERLYING_INFO = 122;
inline constexpr int MIN_SERVER_VER_CANCEL_HEADTIMESTAMP = 123;
inline constexpr int MIN_SERVER_VER_SYNT_REALTIME_BARS = 124;
inline constexpr int MIN_SERVER_VER_CFD_REROUTE = 125;
inline constexpr int MIN_SERVER_VER_MARKET_RULES = 126;
inline constexpr int MIN_SERVER_VER_PNL = 127;
inline constexpr int MIN_SERVER_VER_NEWS_QUERY_ORIGINS = 128;
inline constexpr int MIN_SERVER_VER_UNREALIZED_PNL = 129;
inline constexpr int MIN_SERVER_VER_HISTORICAL_TICKS = 130;
inline constexpr int MIN_SERVER_VER_MARKET_CAP_PRICE = 131;
inline constexpr int MIN_SERVER_VER_PRE_OPEN_BID_ASK = 132;
// 133 has no constant here, so take the numbers from the protocol and do not count on from the
// previous line.
inline constexpr int MIN_SERVER_VER_REAL_EXPIRATION_DATE = 134;
inline constexpr int MIN_SERVER_VER_REALIZED_PNL = 135;
inline constexpr int MIN_SERVER_VER_LAST_LIQUIDITY = 136;
inline constexpr int MIN_SERVER_VER_TICK_BY_TICK = 137;
inline constexpr int MIN_SERVER_VER_DECISION_MAKER = 138;
inline constexpr int MIN_SERVER_VER_MIFID_EXECUTION = 139;
inline constexpr int MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE = 140;
inline constexpr int MIN_SERVER_VER_AUTO_PRICE_FOR_HEDGE = 141;
inline constexpr int MIN_SERVER_VER_WHAT_IF_EXT_FIELDS = 142;
inline constexpr int MIN_SERVER_VER_SCANNER_GENERIC_OPTS = 143;
inline constexpr int MIN_SERVER_VER_API_BIND_ORDER = 144;
inline constexpr int MIN_SERVER_VER_ORDER_CONTAINER = 145;
inline constexpr int MIN_SERVER_VER_SMART_DEPTH = 146;
inline constexpr int MIN_SERVER_VER_REMOVE_NULL_ALL_CASTING = 147;
inline constexpr int MIN_SERVER_VER_D_PEG_ORDERS = 148;
inline constexpr int MIN_SERVER_VER_MKT_DEPTH_PRIM_EXCHANGE = 149;
inline constexpr int MIN_SERVER_VER_REQ_COMPLETED_ORDERS = 150;
inline constexpr int MIN_SERVER_VER_PRICE_MGMT_ALGO = 151;
inline constexpr int MIN_SERVER_VER_STOCK_TYPE = 152;
inline constexpr int MIN_SERVER_VER_ENCODE_MSG_ASCII7 = 153;
inline constexpr int MIN_SERVER_VER_SEND_ALL_FAMILY_CODES = 154;
inline constexpr int MIN_SERVER_VER_NO_DEFAULT_OPEN_CLOSE = 155;
inline constexpr int MIN_SERVER_VER_PRICE_BASED_VOLATILITY = 156;
inline constexpr int MIN_SERVER_VER_REPLACE_FA_END = 157;
inline constexpr int MIN_SERVER_VER_DURATION = 158;
inline constexpr int MIN_SERVER_VER_MARKET_DATA_IN_SHARES = 159;
inline constexpr int MIN_SERVER_VER_POST_TO_ATS = 160;
inline constexpr int MIN_SERVER_VER_WSHE_CALENDAR = 161;
inline constexpr int MIN_SERVER_VER_AUTO_CANCEL_PARENT = 162;
inline constexpr int MIN_SERVER_VER_FRACTIONAL_SIZE_SUPPORT = 163;
inline constexpr int MIN_SERVER_VER_SIZE_RULES = 164;
inline constexpr int MIN_SERVER_VER_HISTORICAL_SCHEDULE = 165;
inline constexpr int MIN_SERVER_VER_ADVANCED_ORDER_REJECT = 166;
inline constexpr int MIN_SERVER_VER_USER_INFO = 167;
inline constexpr int MIN_SERVER_VER_CRYPTO_AGGREGATED_TRADES = 168;
inline constexpr int MIN_SERVER_VER_MANUAL_ORDER_TIME = 169;
inline constexpr int MIN_SERVER_VER_PEGBEST_PEGMID_OFFSETS = 170;
inline constexpr int MIN_SERVER_VER_WSH_EVENT_DATA_FILTERS = 171;
inline constexpr int MIN_SERVER_VER_IPO_PRICES = 172;
inline constexpr int MIN_SERVER_VER_WSH_EVENT_DATA_FILTERS_DATE = 173;
inline constexpr int MIN_SERVER_VER_INSTRUMENT_TIMEZONE = 174;
inline constexpr int MIN_SERVER_VER_HMDS_MARKET_DATA_IN_SHARES = 175;
// Same value as kMinServerVersion. From here upwards in the list, the conditions are already met
// by any server that passed the check at connect.
inline constexpr int MIN_SERVER_VER_BOND_ISSUERID = 176;
// The first constant that still splits accepted servers: one at 176 is below it. In the broker's
// API it marks the end of support for something, so what depends on it belongs to versions below
// 177.
inline constexpr int MIN_SERVER_VER_FA_PROFILE_DESUPPORT = 177;
inline constexpr int MIN_SERVER_VER_PENDING_PRICE_REVISION = 178;
inline constexpr int MIN_SERVER_VER_FUND_DATA_FIELDS = 179;
inline constexpr int MIN_SERVER_VER_MANUAL_ORDER_TIME_EXERCISE_OPTIONS = 180;
inline constexpr int MIN_SERVER_VER_OPEN_ORDER_AD_STRATEGY = 181;
inline constexpr int MIN_SERVER_VER_LAST_TRADE_DATE = 182;
inline constexpr int MIN_SERVER_VER_CUSTOMER_ACCOUNT = 183;
inline constexpr int MIN_SERVER_VER_PROFESSIONAL_CUSTOMER = 184;
inline constexpr int MIN_SERVER_VER_BOND_ACCRUED_INTEREST = 185;
inline constexpr int MIN_SERVER_VER_INELIGIBILITY_REASONS = 186;
// To be read together with MIN_SERVER_VER_UNDO_RFQ_FIELDS.
inline constexpr int MIN_SERVER_VER_RFQ_FIELDS = 187;
inline constexpr int MIN_SERVER_VER_BOND_TRADING_HOURS = 188;
inline constexpr int MIN_SERVER_VER_INCLUDE_OVERNIGHT = 189;
// Takes back what 187 added, so those fields need a test on both ends: version >= 187 and version
// < 190. A server at 188 has them, one at 190 does not. Testing the lower end alone would shift
// the fields that follow on newer servers.
inline constexpr int MIN_SERVER_VER_UNDO_RFQ_FIELDS = 190;
// From this version the permanent id may need 64 bits; the records hold permId as long long, which
// also fits the narrower ids of older servers.
inline constexpr int MIN_SERVER_VER_PERM_ID_AS_LONG = 191;
inline constexpr int MIN_SERVER_VER_CME_TAGGING_FIELDS = 192;
// One version later than the constant before it, so a server at 192 has the tagging fields in
// requests but not yet in its open-order messages. The two tests must not be merged.
inline constexpr int MIN_SERVER_VER_CME_TAGGING_FIELDS_IN_OPEN_ORDER = 193;

}  // namespace tws
