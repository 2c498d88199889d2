// Market scans: the scanner parameters, and scans of the universe answered at once and kept
// open, by id, until cancelled.
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/scanner.h"
#include "sim/session_market.h"

namespace twssim {

namespace {

using tws::IN;

// A scanner-parameters document of TWS's shape, listing what a scan could ask of the universe.
constexpr const char* kScannerXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<ScanParameterResponse>
  <InstrumentList varName="instrumentList">
    <Instrument><name>US Stocks</name><type>STK</type><filters>PRICE,VOLUME</filters></Instrument>
    <Instrument><name>Hong Kong Stocks</name><type>STOCK.HK</type><filters>PRICE,VOLUME</filters></Instrument>
  </InstrumentList>
  <LocationTree varName="locationTree">
    <Location><displayName>US Stocks</displayName><locationCode>STK.US</locationCode></Location>
    <Location><displayName>Hong Kong</displayName><locationCode>STK.HK.SEHK</locationCode></Location>
  </LocationTree>
  <ScanTypeList varName="scanTypeList">
    <ScanType><displayName>Top % Gainers</displayName><scanCode>TOP_PERC_GAIN</scanCode><instruments>STK,STOCK.HK</instruments></ScanType>
    <ScanType><displayName>Most Active</displayName><scanCode>MOST_ACTIVE</scanCode><instruments>STK,STOCK.HK</instruments></ScanType>
  </ScanTypeList>
</ScanParameterResponse>
)";

}  // namespace

void MarketDataRequests::scanner_parameters(Request&) {
  tf::ScannerParameters m;
  m.xml = kScannerXml;
  to_client_.send(IN::SCANNER_PARAMETERS, m);
}

// A scan of the universe as it stands, sent at once: every row with its rank, then the end
// (the same message). TWS refreshes an open scan now and then; twssim sends it once and keeps
// the id until it is cancelled.
void MarketDataRequests::scanner_subscription(Request& q) {
  const auto& m = q.body_as<tf::ReqScannerSubscription>();
  if (id_in_use(streams_.scans, m.reqId, "bQ")) return;
  std::vector<const Instrument*> found;
  try {
    found = run_scan(core_, m.subscription, core_.now_seconds());
  } catch (const std::invalid_argument& e) {
    to_client_.error(
        m.reqId, 321,
        std::string("Error validating request.-'reqScannerSubscription' : cause - ") + e.what());
    return;
  }
  streams_.scans.insert(m.reqId);
  tf::ScannerData out;
  out.reqId = m.reqId;
  for (int rank = 0; const Instrument* i : found) {
    tf::ScannerDataItem row;
    row.rank = rank++;
    row.details.contract = contract_of(*i);
    row.details.marketName = i->market_name;
    out.items.push_back(std::move(row));
  }
  to_client_.send(IN::SCANNER_DATA, out);
}

}  // namespace twssim
