// --session: a scripted trading session through the gateway, step by step, with a summary:
// quotes and order books, recent and finished bars, a resting limit order and its
// cancellation, a market order and its deal, an order of --order, balance, positions, close.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "velkor_trader/run/hints.h"
#include "velkor_trader/run/modes.h"
#include "velkor_trader/run/summary.h"
#include "velkor_trader/run/texts.h"
#include "velkor_trader/run/tracker.h"

namespace velkor_trader::run {
namespace {

using std::chrono::milliseconds;

// A limit price well away from the market, so the order rests: 10% under the bid for a buy.
// Three significant digits; the gateway snaps it to the contract's tick.
double resting_price(const Quote& quote) {
  // The last price stands in when there is no bid. If that is zero too, the result is zero,
  // returned before log10 could see it, and resting_order() turns it down.
  const double reference = quote.bid_price > 0 ? quote.bid_price : quote.last_price;
  const double away = reference * 0.9;
  if (away <= 0) return away;
  // The scale moves the third significant digit to the units place. A bid of 187.5 gives 168.75,
  // scale 1 and a price of 169; a bid of 0.0456 gives 0.04104, scale 10000 and 0.041; a bid of
  // 23456 gives 21110.4, scale 0.01 and 21100.
  const double scale = std::pow(10.0, 2 - std::floor(std::log10(away)));
  return std::round(away * scale) / scale;
}

class Session {
 public:
  Session(const Arguments& args, const Host& host) : args_(args), host_(host) {}

  int run() {
    const auto started = Clock::now();
    std::exception_ptr construction_failure;
    report_.step("construction", nullptr, [&] {
      try {
        gateway_ = construct(args_, host_);
      } catch (...) {
        // Kept as well as rethrown: the report receives the exception from the step, and the hints
        // need the same one afterwards to tell a connection failure from other errors.
        construction_failure = std::current_exception();
        throw;
      }
      tracker_ = std::make_unique<Tracker>(*gateway_);
      return worked(fmt(gateway_->securities.size(), " securities in ", seconds_since(started)));
    });
    // Every later step dereferences the gateway or the tracker, so the session ends here without
    // them.
    if (!gateway_) {
      if (construction_failure) print_connection_hints(args_, host_, construction_failure);
      report_.print_steps();
      return exit_status(false);
    }
    step("quotes", [&] { return quotes(); });
    step("order books", [&] { return order_books(); });
    step("recent minute bars", [&] { return recent_bars(); });
    step("finished minute bars", [&] { return finished_bars(); });
    auto trade = trade_security();
    if (!trade) {
      // The result is empty only when a --trade code was given and not found, as the default is
      // the first security. That makes it valid to dereference trade_code here.
      report_.add({"orders", Outcome::Failed,
                   fmt("--trade names no configured security: ", *args_.trade_code)});
    } else {
      step("limit order placed and cancelled", [&] { return resting_order(*trade); });
      step("market order filled with a deal", [&] { return market_order(*trade); });
    }
    if (args_.order) step("--order", [&] { return user_order(*args_.order); });
    step("balance", [&] { return balance(); });
    step("positions", [&] { return positions(); });
    // Always closed, whatever ended the session.
    report_.step("close", nullptr, [&] {
      tracker_->pump();
      gateway_->close();
      return worked(fmt("session took ", seconds_since(started)));
    });
    say("closed");
    report_.print_steps();
    print_orders(*tracker_);
    return exit_status(report_.all_worked());
  }

 private:
  void step(const std::string& name, const std::function<StepResult()>& body) {
    report_.step(name, tracker_.get(), body);
  }

  milliseconds order_wait() const { return milliseconds(args_.order_wait_ms); }

  std::optional<Security> trade_security() const {
    if (!args_.trade_code) return gateway_->securities.front();
    return gateway_->get_security(*args_.trade_code);
  }

  StepResult quotes() {
    return each_security_within_quote_wait(
        wait_for_quote,
        [&](const Security& security, const Quote& quote) {
          quotes_[security.code] = quote;
          say(quote_text(quote));
        },
        " quoted", "quote");
  }

  StepResult order_books() {
    return each_security_within_quote_wait(
        wait_for_book, [&](const Security&, const OrderBook& book) { say(book_text(book)); },
        " books", "order book");
  }

  // Waits for each security's record in turn (`--quote-wait-ms` each); `use` takes those that
  // came, and the step names the securities whose record did not.
  template <class Wait, class Use>
  StepResult each_security_within_quote_wait(Wait wait, Use use, const char* counted,
                                             const char* record) {
    std::string missing;
    for (const auto& security : gateway_->securities) {
      auto got = wait(*tracker_, security, milliseconds(args_.quote_wait_ms));
      if (!got) {
        append_listed(missing, security.code);
        continue;
      }
      use(security, *got);
    }
    if (missing.empty()) return worked(fmt(gateway_->securities.size(), counted));
    return timed_out(fmt("no ", record, " for ", missing, " within ", args_.quote_wait_ms, " ms"));
  }

  StepResult recent_bars() {
    std::string counts;
    bool all = true;
    for (const auto& security : gateway_->securities) {
      auto bars = gateway_->get_recent_bars(security);
      say(fmt(security.code, " ", bars.size(), " recent bars",
              bars.empty() ? std::string() : fmt(", from ", bars.front().datetime)));
      // Prints the newest three bars at most. The min keeps the start from falling before begin():
      // two bars start at the first one, and an empty list skips the loop.
      for (auto it = bars.end() - std::min<std::ptrdiff_t>(3, std::ssize(bars)); it != bars.end();
           ++it) {
        say(fmt(security.code, " bar ", bar_text(*it)));
      }
      // An empty list stores nullopt, which makes finished_bars() count whatever bar appears
      // first.
      last_bar_[security.code] = bars.empty() ? std::nullopt : std::optional(bars.back().datetime);
      append_listed(counts, security.code, " ", bars.size());
      all = all && !bars.empty();
    }
    return all ? worked(counts) : failed(fmt("a security has no bars: ", counts));
  }

  // Waits for `bars` bars newer than the newest one at the start, for every security.
  StepResult finished_bars() {
    const int wanted = args_.bars;
    const auto timeout =
        milliseconds(args_.bar_wait_ms.value_or((wanted + 2) * host_.config.TIME_STEP));
    say(fmt("waiting up to ", timeout.count() / 1000.0, "s for ", wanted,
            " finished bars of each security"));
    std::map<std::string, int> seen;
    const auto started = Clock::now();
    // A progress line every 5 seconds, fewer on a long wait (minute bars of a real market).
    const auto every = std::max<Clock::duration>(std::chrono::seconds(5), timeout / 12);
    auto next_progress = started + every;
    auto progress = [&] {
      std::string text;
      for (const auto& security : gateway_->securities) {
        append_listed(text, security.code, " ", seen[security.code], "/", wanted);
      }
      return text;
    };
    // The condition does the counting itself each time it is evaluated, so it goes through all
    // securities without an early exit; otherwise bars of the later ones would be noticed late.
    bool done = wait_until(*tracker_, timeout, [&] {
      bool all = true;
      for (const auto& security : gateway_->securities) {
        auto& last = last_bar_[security.code];
        for (const auto& bar : gateway_->get_recent_bars(security)) {
          // Each poll returns bars already counted, so the mark moves forward with every new one
          // and a bar counts once. This relies on the list running from oldest to newest: a bar
          // older than the mark is skipped.
          if (last && bar.datetime <= *last) continue;
          last = bar.datetime;
          ++seen[security.code];
          say(fmt(security.code, " finished bar ", seen[security.code], "/", wanted, " ",
                  bar_text(bar), " (", seconds_since(started), ")"));
        }
        // Counting goes on past the target while another security lags, so the progress text can
        // read 3/2.
        all = all && seen[security.code] >= wanted;
      }
      if (!all && Clock::now() >= next_progress) {
        say(fmt("waiting for finished bars: ", progress(), " (", seconds_since(started), ")"));
        next_progress += every;
      }
      return all;
    });
    if (done) return worked(fmt(progress(), " in ", seconds_since(started)));
    return timed_out(fmt(progress(), " after ", seconds_since(started)));
  }

  // --quantity, else the smallest order the broker takes (a board lot of 200 shares would
  // refuse 100), else 100; said once, where it comes from.
  double quantity_for(const Security& security) {
    if (args_.quantity) return *args_.quantity;
    std::optional<Quantity> smallest;
    try {
      smallest = gateway_->min_order_size(security);
    } catch (...) {
      // Unknown: the fixed default.
    }
    const double quantity =
        smallest && *smallest > Quantity(0) ? static_cast<double>(*smallest) : 100;
    if (quantity_told_.insert(security.code).second) {
      say(fmt(
          "quantity ", num(quantity), " for ", security.code,
          smallest ? ": its minimum size at the broker" : ": the default (no minimum size known)"));
    }
    return quantity;
  }

  // Places an order and starts tracking it; the live record as the gateway holds it.
  Live<Order> place(const Order& request) {
    say(fmt("place_order ", order_text(request)));
    auto order = make_live(request);
    gateway_->place_order(order);
    // Tracking starts only once place_order() has returned, so an order whose placing throws is
    // not tracked.
    tracker_->track(order);
    return order;
  }

  // Waits for the broker's first word on an order: any status past the gateway's own.
  bool await_broker_status(const Live<Order>& order) {
    // A rejection or cancellation ends this wait as well, so true means only that the broker
    // answered; callers must still look at the status.
    return wait_until(*tracker_, order_wait(), [&] {
      auto status = tracker_->current(order).status;
      return status != OrderStatus::UNKNOWN && status != OrderStatus::SUBMITTING;
    });
  }

  StepResult resting_order(const Security& security) {
    auto quote = quotes_.find(security.code);
    if (quote == quotes_.end()) return failed(fmt("no quote for ", security.code, " to price it"));
    const double price = resting_price(quote->second);
    if (price <= 0) return failed(fmt("no price to rest away from: ", quote_text(quote->second)));
    auto order = place(make_order(security, {.direction = Direction::LONG,
                                             .quantity = quantity_for(security),
                                             .code = security.code,
                                             .type = OrderType::LIMIT,
                                             .price = price}));
    auto status = [&] { return tracker_->current(order).status; };
    if (!await_broker_status(order)) {
      return timed_out(fmt("no status for the limit order within ", args_.order_wait_ms, " ms"));
    }
    if (is_final(status()))
      return failed(fmt("the limit order ended ", status(), " before the cancel"));
    const auto orderid = tracker_->current(order).orderid;
    say(fmt("cancel_order ", orderid));
    tracker_->cancel_requested(orderid);
    gateway_->cancel_order(orderid);
    if (!wait_until(*tracker_, order_wait(), [&] { return is_final(status()); })) {
      return timed_out(fmt("order ", orderid, " still ", status(), " after the cancel"));
    }
    if (status() != OrderStatus::CANCELLED)
      return failed(fmt("order ", orderid, " ended ", status()));
    return worked(fmt("order ", orderid, " ", order_text(tracker_->current(order)), " cancelled"));
  }

  // Filled in full, with a deal for the whole quantity (a deal carries the order's
  // cumulative fill).
  bool filled_with_deal(const Live<Order>& order) const {
    auto now = tracker_->current(order);
    if (now.status != OrderStatus::FILLED) return false;
    auto deals = tracker_->deals_of(now.orderid);
    // One deal must cover the whole quantity; deals are not summed. For an order of 100 filled as
    // 40 and then 60, the deals carry 40 and 100, and the second satisfies the test.
    return std::any_of(deals.begin(), deals.end(), [&](const Deal& d) {
      return static_cast<double>(d.filled_quantity) >= now.quantity;
    });
  }

  // Waits for a market order's fill and deal; an order that ends otherwise fails at once.
  StepResult await_fill(const Live<Order>& order) {
    // FILLED without its deal keeps the wait going, since the status and the deal may arrive
    // separately. Any other final status ends it early.
    const bool filled = wait_until(*tracker_, order_wait(), [&] {
      auto status = tracker_->current(order).status;
      return filled_with_deal(order) || (is_final(status) && status != OrderStatus::FILLED);
    });
    auto now = tracker_->current(order);
    const auto deals = tracker_->deals_of(now.orderid).size();
    // Here filled means only that the wait ended before its limit. The status then separates
    // success from an order that ended otherwise, while an order FILLED with no full deal in time
    // falls through to the time-out.
    if (filled && now.status == OrderStatus::FILLED) {
      return worked(fmt("order ", now.orderid, " filled ", now.filled_quantity, " @ ",
                        num(now.filled_avg_price), ", deals: ", deals));
    }
    auto text = fmt("order ", now.orderid, " ", status_text(now), ", deals: ", deals);
    if (filled) return failed(text);
    return timed_out(fmt(text, " after ", args_.order_wait_ms, " ms"));
  }

  StepResult market_order(const Security& security) {
    // No quote, no market seen: a market order would fill blind.
    if (!quotes_.contains(security.code)) {
      return failed(fmt("no quote for ", security.code, ", so no market order is sent"));
    }
    return await_fill(place(make_order(security, {.direction = Direction::LONG,
                                                  .quantity = quantity_for(security),
                                                  .code = security.code,
                                                  .type = OrderType::MARKET})));
  }

  StepResult user_order(const OrderRequest& request) {
    auto security = gateway_->get_security(request.code);
    if (!security) return failed(fmt("--order names no configured security: ", request.code));
    auto order = place(make_order(*security, request));
    // A market order given by the user must meet the same demand as the scripted one: a complete
    // fill and its deal.
    if (request.type == OrderType::MARKET) return await_fill(order);
    // A limit or stop order may rest: a status from the broker is what is asked of it here.
    auto status = [&] { return tracker_->current(order).status; };
    if (!await_broker_status(order)) {
      return timed_out(fmt("order still ", status(), " after ", args_.order_wait_ms, " ms"));
    }
    // Resting, partly filled and filled orders all count as worked; only these two endings fail
    // the step.
    if (status() == OrderStatus::FAILED || status() == OrderStatus::CANCELLED) {
      return failed(fmt("order ", tracker_->current(order).orderid, " ended ", status()));
    }
    return worked(fmt("order ", tracker_->current(order).orderid, " ", status()));
  }

  StepResult balance() {
    auto balance = gateway_->get_broker_balance();
    // An empty answer is reported as a time-out, kept apart from a failure, and positions() does
    // the same.
    if (!balance) return timed_out("no balance from the broker");
    say(balance_text(balance->get()));
    return worked(fmt("cash ", num(balance->get().cash)));
  }

  StepResult positions() {
    auto positions = gateway_->get_all_broker_positions();
    if (!positions) return timed_out("no positions from the broker");
    auto list = positions->get();
    for (const auto& position : list) say(position_text(position));
    // Holding nothing is a valid answer and reads "0 held".
    return worked(fmt(list.size(), " held"));
  }

  const Arguments& args_;
  const Host& host_;
  Report report_;
  LoadedGateway gateway_;
  std::unique_ptr<Tracker> tracker_;
  std::map<std::string, Quote> quotes_;
  std::set<std::string> quantity_told_;
  std::map<std::string, std::optional<DateTime>> last_bar_;
};

}  // namespace

int run_session(const Arguments& args, const Host& host) {
  return Session(args, host).run();
}

}  // namespace velkor_trader::run
