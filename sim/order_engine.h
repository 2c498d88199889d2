// Working orders and their matching: market orders fill at once at the touch, limit orders
// when the quote crosses their price, optionally in several partial fills. The engine emits
// what TWS would report, in TWS's order, as events that the server encodes for the client
// that owns the order; every fill also moves the account.
// Resting orders sit in a book per instrument, sorted by the price that triggers them, so a
// quote looks only at the orders it crosses; finished orders leave the book and stay only
// for status queries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/account.h"
#include "sim/instrument.h"
#include "sim/price_model.h"

namespace twssim {

struct OrderTicket {
  int client_id = 0;
  int order_id = 0;
  const Instrument* instrument = nullptr;
  std::string action;      // BUY or SELL
  std::string order_type;  // MKT, LMT, STP
  double quantity = 0;
  double limit_price = 0;
  double aux_price = 0;
  std::string tif = "DAY";
  std::string account;
};

struct OrderState {
  OrderTicket ticket;
  std::int64_t perm_id = 0;
  std::string status;
  double filled = 0;
  double average_price = 0;
  double last_fill_price = 0;
  double commission = 0;  // of every fill so far, in the instrument's currency
  double remaining() const { return ticket.quantity - filled; }
  bool working() const { return status == "PreSubmitted" || status == "Submitted"; }
};

// Whether the market of `quote` can reach a working order while a cancel is in flight: a
// limit inside the spread (a buy at or above the bid, a sell at or below the ask), a stop
// within one spread of its touch, any other type. A limit far from the market cannot fill
// in that moment, nor can a stop far from its trigger.
bool within_reach(const OrderState& order, const QuoteValues& quote);

// Where a resting order sits in its instrument's book: which side and the key it is
// sorted under (the trigger price, negated where the highest goes first).
struct BookPlace {
  enum class Side { None, BuyLimit, SellLimit, BuyStop, SellStop };
  Side side = Side::None;
  double key = 0;
};

struct FillReport {
  std::string exec_id;
  std::int64_t time = 0;
  double shares = 0;
  double price = 0;
  double cum_qty = 0;
  double avg_price = 0;
  double commission = 0;
  std::string commission_currency;
  std::optional<double> realized_pnl;  // set when the fill closed some of a position
};

struct OrderEvent {
  enum class Kind { OpenOrder, OrderStatus, Execution, Commission, Error };
  explicit OrderEvent(Kind k) : kind(k) {}
  Kind kind;
  int client_id = 0;
  OrderState order;  // snapshot after the change
  FillReport fill;   // Execution and Commission
  int error_code = 0;
  std::string error_text;
};

struct OrderSetup {
  int partial_fills = 1;            // fills a market order is split into
  double commission_rate = 0.0002;  // share of the notional
  double commission_minimum = 1.0;
  std::int64_t first_perm_id = 1'000'000'001;
};

class OrderEngine {
 public:
  OrderEngine(OrderSetup setup, Account& account);

  // Place or modify (same client and order id while working). `quote` is the market now;
  // while the market is closed even a market order waits for the first quote after the open.
  void place(const OrderTicket& ticket, const QuoteValues& quote, std::int64_t now,
             std::vector<OrderEvent>& out, bool market_open = true);
  void cancel(int client_id, int order_id, std::vector<OrderEvent>& out);
  // Fills the rest of a working order now, a limit at its price and others at the touch of
  // `quote` (a fill that beats a cancel in flight); nothing for an order not working.
  void fill_rest(int client_id, int order_id, const QuoteValues& quote, std::int64_t now,
                 std::vector<OrderEvent>& out);
  // Fills working limit orders of `instrument` that `quote` crosses.
  void on_quote(const Instrument& instrument, const QuoteValues& quote, std::int64_t now,
                std::vector<OrderEvent>& out);

  const OrderState* find(int client_id, int order_id) const;
  // What a fill of `quantity` at `price` costs in commission, in the instrument's currency.
  double commission_for(const Instrument& instrument, double quantity, double price) const;
  bool has_working_orders() const;
  // (client id, order id) of every working order, in that order.
  std::vector<std::pair<int, int>> working_orders() const;
  // (client id, order id) of every order of the day, working or final, in that order.
  std::vector<std::pair<int, int>> all_orders() const;
  void set_partial_fills(int n) { setup_.partial_fills = n < 1 ? 1 : n; }

 private:
  using Key = std::pair<int, int>;  // (client id, order id)
  struct Entry {
    OrderState state;
    BookPlace place;
  };
  // One side of a book: sorted by trigger key, then by order key (earlier ids first).
  using Side = std::map<std::pair<double, Key>, Entry*>;
  struct Book {
    Side buy_limits;   // highest limit first (key = -limit)
    Side sell_limits;  // lowest limit first
    Side buy_stops;    // lowest stop first: a rising ask reaches them in that order
    Side sell_stops;   // highest stop first (key = -stop)
  };

  void fill(OrderState& order, double quantity, double price, std::int64_t now,
            std::vector<OrderEvent>& out);
  OrderEvent event(OrderEvent::Kind kind, const OrderState& order) const;
  void rest(const Key& key, Entry& entry);
  void unrest(const Key& key, Entry& entry);
  Side* side_of(const Instrument* instrument, BookPlace::Side side);

  OrderSetup setup_;
  Account& account_;
  std::map<Key, Entry> orders_;  // every order ever placed, for status queries
  std::unordered_map<const Instrument*, Book> books_;
  std::size_t working_ = 0;       // orders in a working status
  std::vector<Entry*> crossing_;  // reused by on_quote
  std::int64_t next_perm_id_;
  std::uint64_t next_exec_ = 1;
};

// True when `price` is a whole number of ticks (within floating-point noise).
bool on_tick(double price, double min_tick);

}  // namespace twssim
