// Session messages: start-API, ids, current time, managed accounts and errors.
#pragma once

#include <string>

#include "tws/records/common.h"

namespace tws::fields {

struct StartApi {
  int version = 2;
  int clientId = 0;
  std::string optionalCapabilities;
};

template <class F>
void start_api_fields(F& f, StartApi& m, int /*server_version*/) {
  f(m.version);
  f(m.clientId);
  f(m.optionalCapabilities);
}

// The server's answer to the greeting: a frame with its version and connection time.
struct ServerHello {
  int serverVersion = 0;
  std::string connectionTime;
};

template <class F>
void server_hello_fields(F& f, ServerHello& m, int /*server_version*/) {
  f(m.serverVersion);
  f(m.connectionTime);
}

struct ReqIds {
  int version = 1;
  int numIds = 1;
};

template <class F>
void req_ids_fields(F& f, ReqIds& m, int /*server_version*/) {
  f(m.version);
  f(m.numIds);
}

struct NextValidId {
  int version = 1;
  OrderId orderId = 0;
};

template <class F>
void next_valid_id_fields(F& f, NextValidId& m, int /*server_version*/) {
  f(m.version);
  f(m.orderId);
}

struct CurrentTime {
  int version = 1;
  long long time = 0;
};

template <class F>
void current_time_fields(F& f, CurrentTime& m, int /*server_version*/) {
  f(m.version);
  f(m.time);
}

struct ManagedAccounts {
  int version = 1;
  std::string accountsList;
};

template <class F>
void managed_accounts_fields(F& f, ManagedAccounts& m, int /*server_version*/) {
  f(m.version);
  f(m.accountsList);
}

// At the versions we speak the error carries a version field and no time stamp.
struct ErrorMessage {
  int version = 2;
  TickerId id = -1;
  int errorCode = 0;
  std::string errorString;
  std::string advancedOrderRejectJson;
};

template <class F>
void error_message_fields(F& f, ErrorMessage& m, int /*server_version*/) {
  f(m.version);
  f(m.id);
  f(m.errorCode);
  f(m.errorString);
  f(m.advancedOrderRejectJson);
}

}  // namespace tws::fields
