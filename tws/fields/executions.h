// Executions: the request with its filter, the execution report, its end marker and
// the commission-and-fees report that follows each fill.
#pragma once

#include <string>

#include "tws/fields/contract.h"
#include "tws/fields/version_and_id.h"
#include "tws/records/execution.h"

namespace tws::fields {

struct ReqExecutions {
  static constexpr int kVersion = 3;
  int version = kVersion;
  TickerId reqId = 0;
  ExecutionFilter filter;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqExecutionsRef {
  int version;
  TickerId reqId;
  const ExecutionFilter& filter;
};

template <class F, class M>
void req_executions_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.filter.clientId);
  f(m.filter.acctCode);
  f(m.filter.time);
  f(m.filter.symbol);
  f(m.filter.secType);
  f(m.filter.exchange);
  f(m.filter.side);
}

struct ExecutionData {
  TickerId reqId = -1;
  Contract contract;
  Execution execution;
};

// No version field from the last-liquidity version on.
template <class F>
void execution_data_fields(F& f, ExecutionData& m, int server_version) {
  Contract& c = m.contract;
  Execution& e = m.execution;
  f(m.reqId);
  f(e.orderId);
  contract_report_fields(f, c);
  f(e.execId);
  f(e.time);
  f(e.acctNumber);
  f(e.exchange);
  f(e.side);
  f(e.shares);
  f(e.price);
  f(e.permId);
  f(e.clientId);
  f(e.liquidation);
  f(e.cumQty);
  f(e.avgPrice);
  f(e.orderRef);
  f(e.evRule);
  f(e.evMultiplier);
  f(e.modelCode);
  f(e.lastLiquidity);
  if (server_version >= MIN_SERVER_VER_PENDING_PRICE_REVISION) f(e.pendingPriceRevision);
}

struct ExecutionDataEnd : VersionAndId {};

struct CommissionAndFees {
  int version = 1;
  CommissionAndFeesReport report;
};

template <class F>
void commission_and_fees_fields(F& f, CommissionAndFees& m, int /*server_version*/) {
  f(m.version);
  f(m.report.execId);
  f(m.report.commissionAndFees);
  f(m.report.currency);
  // Plain fields: TWS writes an unset value as the DBL_MAX text, and an empty one means 0.
  f(m.report.realizedPNL);
  f(m.report.yield);
  f(m.report.yieldRedemptionDate);
}

}  // namespace tws::fields
