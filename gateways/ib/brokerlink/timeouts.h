// Every wait and sleep of the gateway, in one place, with the real values as defaults.
// Tests shorten them to run each time-out path in milliseconds; messages name the value
// configured here, so a shortened wait still reports what it waited.
#pragma once

#include <chrono>
#include <vector>

namespace brokerlink {

// The time-out, in seconds, of the handshake, of every id draw and of the subscription and
// historical-bar waits: the module constant under its documented name (a name reserved in
// C++, kept for this one constant only). Code reads Timeouts::ib_wait, which tests shorten.
inline constexpr int _IB_WAIT_TIMEOUT_SEC = 30;

struct Timeouts {
  // The handshake, every id draw, and the subscription and historical-bar waits.
  std::chrono::milliseconds ib_wait{std::chrono::seconds(_IB_WAIT_TIMEOUT_SEC)};
  // The pause after asking for the market-data type, before the first subscription.
  std::chrono::milliseconds settle{2'000};
  // get_quote / get_orderbook waiting for a first published record.
  std::chrono::milliseconds quote_wait{2'000};
  // place_order waiting for the broker's permanent id.
  std::chrono::milliseconds permid_wait{5'000};
  // Each key's wait in the order-id scan of cancel_order.
  std::chrono::milliseconds orderid_scan{2'000};
  // req_historical_bars' pause after cancelling an earlier request.
  std::chrono::milliseconds hist_cancel_pause{2'000};
  // Balance and positions waiting for the account download.
  std::chrono::milliseconds account_wait{2'000};
  // The TCP connect and greeting of the TWS connection.
  std::chrono::milliseconds connect{5'000};
  // With reconnect = true: the waits before each reconnection attempt; the last repeats.
  std::vector<std::chrono::milliseconds> reconnect_backoff{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
      std::chrono::seconds(10), std::chrono::seconds(30)};
  // After a data farm is OK again, how long realtime bars may stay silent before the
  // feeds are asked again; 0 = two bar lengths (the time step).
  std::chrono::milliseconds farm_resume{0};
};

}  // namespace brokerlink
