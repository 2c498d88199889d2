// Market-depth messages: the request and its cancel, and the book rows TWS streams back
// (by exchange, or with the market maker or venue of each row for SMART depth).
#pragma once

#include <string>

#include "tws/fields/contract.h"
#include "tws/protocol/server_versions.h"

namespace tws::fields {

struct ReqMktDepth {
  int version = 5;
  TickerId reqId = 0;
  Contract contract;
  int numRows = 0;
  bool isSmartDepth = false;
  std::string mktDepthOptions;  // the options as one "tag=value;" text
};
template <class F>
void req_mkt_depth_fields(F& f, ReqMktDepth& m, int server_version) {
  Contract& c = m.contract;
  f(m.version);
  f(m.reqId);
  contract_fields(f, c, /*exchange=*/true,
                  /*primary_exchange=*/server_version >= MIN_SERVER_VER_MKT_DEPTH_PRIM_EXCHANGE);
  f(m.numRows);
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) f(m.isSmartDepth);
  f(m.mktDepthOptions);
}

struct CancelMktDepth {
  int version = 1;
  TickerId reqId = 0;
  bool isSmartDepth = false;
};
template <class F>
void cancel_mkt_depth_fields(F& f, CancelMktDepth& m, int server_version) {
  f(m.version);
  f(m.reqId);
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) f(m.isSmartDepth);
}

// operation: 0 insert, 1 update, 2 delete; side: 0 ask, 1 bid.
struct UpdateMktDepth {
  int version = 1;
  TickerId reqId = 0;
  int position = 0;
  int operation = 0;
  int side = 0;
  double price = 0;
  Decimal size;
};
template <class F>
void update_mkt_depth_fields(F& f, UpdateMktDepth& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.position);
  f(m.operation);
  f(m.side);
  f(m.price);
  f(m.size);
}

struct UpdateMktDepthL2 {
  int version = 1;
  TickerId reqId = 0;
  int position = 0;
  std::string marketMaker;
  int operation = 0;
  int side = 0;
  double price = 0;
  Decimal size;
  bool isSmartDepth = false;
};
template <class F>
void update_mkt_depth_l2_fields(F& f, UpdateMktDepthL2& m, int server_version) {
  f(m.version);
  f(m.reqId);
  f(m.position);
  f(m.marketMaker);
  f(m.operation);
  f(m.side);
  f(m.price);
  f(m.size);
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) f(m.isSmartDepth);
}

}  // namespace tws::fields
