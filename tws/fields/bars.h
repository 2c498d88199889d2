// Bar messages: historical-data and realtime-bar requests and the bars TWS sends back.
#pragma once

#include <string>
#include <vector>

#include "tws/fields/contract.h"
#include "tws/records/bar_data.h"

namespace tws::fields {

struct ReqHistoricalData {
  TickerId reqId = 0;
  Contract contract;
  std::string endDateTime;
  std::string barSizeSetting;
  std::string durationStr;
  int useRTH = 0;
  std::string whatToShow;
  int formatDate = 1;
  bool keepUpToDate = false;
  TagValueList chartOptions;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqHistoricalDataRef {
  TickerId reqId;
  const Contract& contract;
  const std::string& endDateTime;
  const std::string& barSizeSetting;
  const std::string& durationStr;
  int useRTH;
  const std::string& whatToShow;
  int formatDate;
  bool keepUpToDate;
  const TagValueList& chartOptions;
};

// No version field at the versions we speak.
template <class F, class M>
void req_historical_data_fields(F& f, M& m, int /*server_version*/) {
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.contract.includeExpired);
  f(m.endDateTime);
  f(m.barSizeSetting);
  f(m.durationStr);
  f(m.useRTH);
  f(m.whatToShow);
  f(m.formatDate);
  combo_legs_short_fields(f, m.contract);
  f(m.keepUpToDate);
  f.tag_values(m.chartOptions);
}

// One download: its start and end texts come before the bars at these versions.
struct HistoricalData {
  TickerId reqId = 0;
  std::string startDateStr;
  std::string endDateStr;
  std::vector<BarData> bars;
};

template <class F>
void historical_data_fields(F& f, HistoricalData& m, int /*server_version*/) {
  f(m.reqId);
  f(m.startDateStr);
  f(m.endDateStr);
  f.list(m.bars, [&](BarData& bar) {
    f(bar.date);
    f(bar.open);
    f(bar.high);
    f(bar.low);
    f(bar.close);
    f(bar.volume);
    f(bar.wap);
    f(bar.barCount);
  });
}

// A keep-up-to-date bar. Note the wire order: open, close, high, low, wap, volume.
struct HistoricalDataUpdate {
  TickerId reqId = 0;
  BarData bar;
};

template <class F>
void historical_data_update_fields(F& f, HistoricalDataUpdate& m, int /*server_version*/) {
  f(m.reqId);
  f(m.bar.barCount);
  f(m.bar.date);
  f(m.bar.open);
  f(m.bar.close);
  f(m.bar.high);
  f(m.bar.low);
  f(m.bar.wap);
  f(m.bar.volume);
}

struct ReqRealTimeBars {
  static constexpr int kVersion = 3;
  int version = kVersion;
  TickerId reqId = 0;
  Contract contract;
  int barSize = 5;
  std::string whatToShow;
  bool useRTH = false;
  TagValueList realTimeBarsOptions;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqRealTimeBarsRef {
  int version;
  TickerId reqId;
  const Contract& contract;
  int barSize;
  const std::string& whatToShow;
  bool useRTH;
  const TagValueList& realTimeBarsOptions;
};

template <class F, class M>
void req_real_time_bars_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.barSize);
  f(m.whatToShow);
  f(m.useRTH);
  f.tag_values(m.realTimeBarsOptions);
}

struct RealTimeBar {
  int version = 3;
  TickerId reqId = 0;
  long long time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  Decimal volume;
  Decimal wap;
  int count = 0;
};

template <class F>
void real_time_bar_fields(F& f, RealTimeBar& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.time);
  f(m.open);
  f(m.high);
  f(m.low);
  f(m.close);
  f(m.volume);
  f(m.wap);
  f(m.count);
}

}  // namespace tws::fields
