#!/usr/bin/env python3
"""A scripted trading session through a gateway, the same steps as `velkor-run --session`:
quotes and order books, recent bars, N finished bars, a limit order away from the market and
its cancellation, a market order and its deal, balance, positions, close; then a summary.
Exits 0 only when every step worked.

    PYTHONPATH=build/debug/python /usr/bin/python3 examples/python/session.py --config FILE

The configuration names the securities ([[SECURITIES]]) and the gateway's section
([GATEWAYS.Ib]); the gateway is given by key (Ib) or by library file (--gateway)."""

import argparse
import copy
import math
import sys
import time

import velkor_trader as vt

POLL = 0.05


def say(text):
    # One whole line, never interleaved with the gateway's own console lines.
    vt.console_line("[session] " + text)


def num(value):
    return str(int(value)) if float(value).is_integer() and abs(value) < 1e15 else repr(value)


def side(direction):
    return "SELL" if direction == vt.Direction.SHORT else "BUY"


def order_text(o):
    price = "" if o.order_type == vt.OrderType.MARKET else f" @ {num(o.price)}"
    return f"{side(o.direction)} {o.order_type.name} {num(o.quantity)} {o.security.code}{price}"


def status_text(o):
    avg = f" avg {num(o.filled_avg_price)}" if o.filled_quantity > 0 else ""
    return f"{o.status.name} filled {o.filled_quantity}/{num(o.quantity)}{avg}"


def bar_text(b):
    return (f"{b.datetime} open={num(b.open)} high={num(b.high)} low={num(b.low)} "
            f"close={num(b.close)} volume={num(b.volume)}")


FINAL = (vt.OrderStatus.FILLED, vt.OrderStatus.CANCELLED, vt.OrderStatus.FAILED)


class StepFailed(Exception):
    def __init__(self, outcome, detail):
        super().__init__(detail)
        self.outcome = outcome


class Tracker:
    """Prints each order's status changes and each new deal as they appear."""

    def __init__(self, gateway):
        self.gateway = gateway
        self.orders = []  # [order, last status, last filled]
        self.deals = {}

    def track(self, order):
        now = copy.copy(order)  # one consistent reading of the live record
        say(f"order {now.orderid} {order_text(now)}: {status_text(now)}")
        self.orders.append([order, now.status, now.filled_quantity])

    def pump(self):
        for tracked in self.orders:
            now = copy.copy(tracked[0])
            if (now.status, now.filled_quantity) != (tracked[1], tracked[2]):
                tracked[1], tracked[2] = now.status, now.filled_quantity
                say(f"order {now.orderid} {status_text(now)}")
        for dealid in self.gateway.deals.keys():
            if dealid not in self.deals:
                deal = self.deals[dealid] = self.gateway.deals[dealid]
                say(f"deal {deal.dealid} order {deal.orderid}: {side(deal.direction)} "
                    f"{deal.filled_quantity} {deal.security.code} @ {num(deal.filled_avg_price)} "
                    f"at {deal.updated_time}")

    def wait_until(self, seconds, done):
        until = time.monotonic() + seconds
        while True:
            self.pump()
            if done():
                return True
            if time.monotonic() >= until:
                return False
            time.sleep(min(POLL, max(0.0, until - time.monotonic())))

    def count(self, status):
        return sum(1 for tracked in self.orders if tracked[1] == status)


class Session:
    def __init__(self, args):
        self.args = args
        self.results = []
        self.gateway = None
        self.tracker = None
        self.quotes = {}
        self.last_bar = {}

    def step(self, name, body):
        say(f"== {name}")
        try:
            outcome, detail = "ok", body()
        except StepFailed as e:
            outcome, detail = e.outcome, str(e)
        except NotImplementedError as e:
            outcome, detail = "NOT OFFERED", f"the gateway does not offer {e}"
        except TimeoutError as e:
            outcome, detail = "TIMED OUT", str(e)
        except Exception as e:  # a step's error ends that step only
            outcome, detail = "FAILED", f"{type(e).__name__}: {e}"
        if outcome != "ok":
            say(f"{name}: {detail}")
        self.results.append((outcome, name, detail))

    def run(self):
        started = time.monotonic()
        self.step("construction", self.construct)
        if self.gateway is None:
            return self.summary()
        self.step("quotes", self.quotes_step)
        self.step("order books", self.books_step)
        self.step("recent minute bars", self.recent_bars)
        self.step("finished minute bars", self.finished_bars)
        trade = self.trade_security()
        if trade is None:
            self.results.append(("FAILED", "orders",
                                 f"--trade names no configured security: {self.args.trade}"))
        else:
            self.step("limit order placed and cancelled", lambda: self.resting_order(trade))
            self.step("market order filled with a deal", lambda: self.market_order(trade))
        self.step("balance", self.balance)
        self.step("positions", self.positions)

        def close():
            self.tracker.pump()
            self.gateway.close()
            return f"session took {time.monotonic() - started:.1f}s"
        self.step("close", close)
        say("closed")
        return self.summary()

    def summary(self):
        worked = sum(1 for r in self.results if r[0] == "ok")
        say(f"summary: {worked} of {len(self.results)} steps worked")
        for outcome, name, detail in self.results:
            say(f"  {outcome:<11} {name}: {detail}")
        if self.tracker:
            t = self.tracker
            say(f"  orders={len(t.orders)} filled={t.count(vt.OrderStatus.FILLED)} "
                f"cancelled={t.count(vt.OrderStatus.CANCELLED)} deals={len(t.deals)}")
        return 0 if worked == len(self.results) else 1

    # ---- the steps ----------------------------------------------------------------------

    def construct(self):
        started = time.monotonic()
        self.gateway = vt.load_gateway(self.args.gateway, None, self.args.name,
                                       self.args.options)
        self.tracker = Tracker(self.gateway)
        say(f"loaded gateway={self.gateway.gateway_name} "
            f"securities={len(self.gateway.securities)} "
            f"library={vt.resolve_gateway(self.args.gateway)}")
        return f"{len(self.gateway.securities)} securities in {time.monotonic() - started:.1f}s"

    def wait_for_value(self, get):
        value = None

        def got():
            nonlocal value
            value = get()
            return value is not None
        self.tracker.wait_until(self.args.quote_wait_ms / 1000, got)
        return value

    def wait_for_each(self, what, get, show):
        """Waits for get(security) of every security and shows each that comes; fails the
        step naming the securities with none within the quote wait."""
        missing = []
        for security in self.gateway.securities:
            value = self.wait_for_value(lambda: get(security))
            if value is None:
                missing.append(security.code)
            else:
                show(security, value)
        if missing:
            raise StepFailed("TIMED OUT", f"no {what} for {', '.join(missing)} within "
                                          f"{self.args.quote_wait_ms} ms")

    def quotes_step(self):
        def show(security, quote):
            self.quotes[security.code] = quote
            say(f"{security.code} quote last={num(quote.last_price)} bid={num(quote.bid_price)} "
                f"ask={num(quote.ask_price)} at {quote.datetime}")
        self.wait_for_each("quote", self.gateway.get_quote, show)
        return f"{len(self.gateway.securities)} quoted"

    def books_step(self):
        def show(security, book):
            say(f"{security.code} book bid {num(book.bid_price_1)} x {book.bid_volume_1} | "
                f"ask {num(book.ask_price_1)} x {book.ask_volume_1}")
        self.wait_for_each("order book", self.gateway.get_orderbook, show)
        return f"{len(self.gateway.securities)} books"

    def recent_bars(self):
        counts = []
        for security in self.gateway.securities:
            bars = self.gateway.get_recent_bars(security)
            since = f", from {bars[0].datetime}" if bars else ""
            say(f"{security.code} {len(bars)} recent bars{since}")
            for bar in bars[-3:]:
                say(f"{security.code} bar {bar_text(bar)}")
            self.last_bar[security.code] = bars[-1].datetime if bars else None
            counts.append(f"{security.code} {len(bars)}")
        if not all(self.last_bar.values()):
            raise StepFailed("FAILED", f"a security has no bars: {', '.join(counts)}")
        return ", ".join(counts)

    def finished_bars(self):
        wanted = self.args.bars
        timeout = (self.args.bar_wait_ms if self.args.bar_wait_ms is not None
                   else (wanted + 2) * vt.config()["TIME_STEP"]) / 1000
        say(f"waiting up to {timeout}s for {wanted} finished bars of each security")
        seen = {s.code: 0 for s in self.gateway.securities}
        started = time.monotonic()

        def progress():
            return ", ".join(f"{code} {n}/{wanted}" for code, n in seen.items())

        def done():
            for security in self.gateway.securities:
                for bar in self.gateway.get_recent_bars(security):
                    last = self.last_bar.get(security.code)
                    if last is not None and bar.datetime <= last:
                        continue
                    self.last_bar[security.code] = bar.datetime
                    seen[security.code] += 1
                    say(f"{security.code} finished bar {seen[security.code]}/{wanted} "
                        f"{bar_text(bar)} ({time.monotonic() - started:.1f}s)")
            return all(n >= wanted for n in seen.values())
        if not self.tracker.wait_until(timeout, done):
            raise StepFailed("TIMED OUT", f"{progress()} after {time.monotonic() - started:.1f}s")
        return f"{progress()} in {time.monotonic() - started:.1f}s"

    def trade_security(self):
        if self.args.trade is None:
            return self.gateway.securities[0]
        return self.gateway.get_security(self.args.trade)

    def place(self, **fields):
        order = vt.Order(direction=vt.Direction.LONG, quantity=self.args.quantity, **fields)
        say(f"place_order {order_text(order)}")
        self.gateway.place_order(order)  # the order object now shows the broker's reports
        self.tracker.track(order)
        return order

    def resting_order(self, security):
        quote = self.quotes.get(security.code)
        if quote is None:
            raise StepFailed("FAILED", f"no quote for {security.code} to price it")
        price = resting_price(quote)
        if price <= 0:
            raise StepFailed("FAILED", "no price to rest away from")
        order = self.place(security=security, order_type=vt.OrderType.LIMIT, price=price)
        wait = self.args.order_wait_ms / 1000
        if not self.tracker.wait_until(wait, lambda: order.status not in (
                vt.OrderStatus.UNKNOWN, vt.OrderStatus.SUBMITTING)):
            raise StepFailed("TIMED OUT", f"no status for the limit order within "
                                          f"{self.args.order_wait_ms} ms")
        if order.status in FINAL:
            raise StepFailed("FAILED", f"the limit order ended {order.status.name} before the "
                                       "cancel")
        say(f"cancel_order {order.orderid}")
        self.gateway.cancel_order(order.orderid)
        if not self.tracker.wait_until(wait, lambda: order.status in FINAL):
            raise StepFailed("TIMED OUT", f"order {order.orderid} still {order.status.name} "
                                          "after the cancel")
        if order.status != vt.OrderStatus.CANCELLED:
            raise StepFailed("FAILED", f"order {order.orderid} ended {order.status.name}")
        return f"order {order.orderid} {order_text(order)} cancelled"

    def market_order(self, security):
        if security.code not in self.quotes:
            raise StepFailed("FAILED", f"no quote for {security.code}, so no market order is sent")
        order = self.place(security=security, order_type=vt.OrderType.MARKET)

        def deals():
            return [d for d in self.tracker.deals.values() if d.orderid == order.orderid]

        def filled():
            whole = order.status == vt.OrderStatus.FILLED and any(
                d.filled_quantity >= order.quantity for d in deals())
            return whole or (order.status in FINAL and order.status != vt.OrderStatus.FILLED)
        ended = self.tracker.wait_until(self.args.order_wait_ms / 1000, filled)
        if ended and order.status == vt.OrderStatus.FILLED:
            return (f"order {order.orderid} filled {order.filled_quantity} @ "
                    f"{num(order.filled_avg_price)}, deals: {len(deals())}")
        text = f"order {order.orderid} {status_text(order)}, deals: {len(deals())}"
        if ended:
            raise StepFailed("FAILED", text)
        raise StepFailed("TIMED OUT", f"{text} after {self.args.order_wait_ms} ms")

    def balance(self):
        balance = self.gateway.get_broker_balance()
        if balance is None:
            raise StepFailed("TIMED OUT", "no balance from the broker")
        by_currency = "".join(f" {c}={num(v)}" for c, v in balance.cash_by_currency.items())
        say(f"balance cash={num(balance.cash)} available_cash={num(balance.available_cash)} "
            f"net_cash_power={num(balance.net_cash_power)} "
            f"maintenance_margin={num(balance.maintenance_margin)} "
            f"unrealized_pnl={num(balance.unrealized_pnl)} "
            f"realized_pnl={num(balance.realized_pnl)}"
            + (f" cash by currency:{by_currency}" if by_currency else ""))
        return f"cash {num(balance.cash)}"

    def positions(self):
        positions = self.gateway.get_all_broker_positions()
        if positions is None:
            raise StepFailed("TIMED OUT", "no positions from the broker")
        held = positions.snapshot()
        for p in held:
            say(f"position {p.security.code} {p.direction.name} {p.quantity} @ "
                f"{num(p.holding_price)}")
        return f"{len(held)} held"


def resting_price(quote):
    """10% under the bid (or the last price), three significant digits; the gateway snaps it
    to the contract's tick."""
    reference = quote.bid_price if quote.bid_price > 0 else quote.last_price
    away = reference * 0.9
    if away <= 0:
        return away
    scale = 10 ** (2 - math.floor(math.log10(away)))
    return round(away * scale) / scale


def option_value(text):
    if text in ("true", "false"):
        return text == "true"
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def parse_arguments(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--gateway", default="Ib", help="a library file or a gateway's key (Ib)")
    p.add_argument("--name", default=None, help="the gateway's name (default: the key)")
    p.add_argument("--config", help="the configuration file (default ./velkor_trader_config.toml "
                                    "or $VELKOR_TRADER_CONFIG)")
    p.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                   help="a named option of the gateway (e.g. settle_ms=0)")
    p.add_argument("--bars", type=int, default=2, help="finished bars to wait for (default 2)")
    p.add_argument("--bar-wait-ms", type=int, help="how long (default: bars + 2 time steps)")
    p.add_argument("--trade", help="the security to trade (default: the first)")
    p.add_argument("--quantity", type=float, default=100, help="order quantity (default 100)")
    p.add_argument("--order-wait-ms", type=int, default=10000)
    p.add_argument("--quote-wait-ms", type=int, default=5000)
    args = p.parse_args(argv)
    args.options = {}
    for text in args.option:
        name, equals, value = text.partition("=")
        if not equals or not name:
            p.error(f"--option wants NAME=VALUE, got '{text}'")
        args.options[name] = option_value(value)
    return args


def main(argv):
    args = parse_arguments(argv)
    try:
        current = vt.load_config(args.config or vt.default_config_path())
        if not current["SECURITIES"]:
            raise LookupError(f"Configuration {current['source']} lists no SECURITIES")
    except (LookupError, ValueError) as e:
        say(f"error: {e}")
        return 1
    return Session(args).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
