"""The IB gateway driven from Python against twssim: market data, history, orders and their
live records, deals, account; and the GIL let go while a call waits."""

import datetime
import threading
import time

import pytest

import velkor_trader as vt
from conftest import FAST, PAIR, SILENT_ORDER_QUANTITY, STOCK, wait_for


def test_the_gateway_holds_what_it_was_given(gw):
    assert gw.gateway_name == "Ib"
    assert gw.securities == [STOCK, PAIR]
    assert type(gw.securities[1]) is vt.Currency
    assert gw.options == FAST
    assert gw.get_security("EUR.USD") == PAIR and gw.get_security("HK.00700") is None
    assert gw.trade_mode == vt.TradeMode.SIMULATE
    gw.set_trade_mode(vt.TradeMode.ONMARKET)
    assert gw.trade_mode == vt.TradeMode.ONMARKET
    assert repr(gw) == "<Gateway Ib, 2 securities>"


def test_quotes_and_order_books_of_every_security(gw):
    for security in (STOCK, PAIR):
        quote = wait_for(lambda: gw.get_quote(security))
        assert quote is not None and quote.security == security
        assert quote.bid_price > 0 and quote.ask_price >= quote.bid_price
        assert isinstance(quote.datetime, datetime.datetime)
        book = wait_for(lambda: gw.get_orderbook(security))
        assert book is not None and book.security == security and book.bid_price_1 > 0
        # The hand-over maps hold the same records.
        assert security in gw.quote and gw.quote.get(security).security == security
        assert gw.orderbook[security].security == security


def test_recent_bars_and_recent_data(gw):
    bars = gw.get_recent_bars(STOCK)
    assert bars and all(isinstance(b, vt.Bar) and b.security == STOCK for b in bars)
    assert [b.datetime for b in bars] == sorted(b.datetime for b in bars)
    assert gw.get_recent_bar(STOCK) == gw.get_recent_bars(STOCK)[-1]
    assert gw.get_recent_data(STOCK, dfield="kline") == gw.get_recent_bar(STOCK)
    # With no field named, the DATA_PATH fields: here the one, kline.
    assert gw.get_recent_data(STOCK) == gw.get_recent_bar(STOCK)


def test_history_of_minute_bars(gw):
    bars = gw.req_historical_bars(STOCK, 5, "1Min", datetime.datetime.now())
    assert 1 <= len(bars) <= 6
    assert all(b.security == STOCK and b.high >= b.low > 0 for b in bars)
    times = [b.datetime for b in bars]
    assert times == sorted(times) and len(set(times)) == len(times)


def test_a_limit_order_rests_and_is_cancelled_through_its_own_object(gw):
    quote = wait_for(lambda: gw.get_quote(STOCK))
    order = vt.Order(security=STOCK, direction=vt.Direction.LONG, order_type=vt.OrderType.LIMIT,
                     quantity=200, price=round(quote.bid_price * 0.9, 2))
    orderid = gw.place_order(order)
    assert orderid and order.orderid == orderid
    assert gw.orders[orderid].same_record(order)
    assert wait_for(lambda: order.status == vt.OrderStatus.SUBMITTED)
    gw.cancel_order(orderid)
    assert wait_for(lambda: order.status == vt.OrderStatus.CANCELLED), order
    assert order.filled_quantity == 0


def test_a_market_order_fills_with_its_deal_and_shows_in_the_account(gw):
    order = vt.Order(security=STOCK, direction=vt.Direction.LONG, order_type=vt.OrderType.MARKET,
                     quantity=200)
    orderid = gw.place_order(order)
    assert wait_for(lambda: order.status == vt.OrderStatus.FILLED and order.filled_quantity == 200)
    assert order.filled_avg_price > 0
    deals = wait_for(lambda: [d for d in gw.deals.values() if d.orderid == orderid])
    assert deals and deals[-1].filled_quantity == 200 and deals[-1].security == STOCK
    assert deals[-1].direction == vt.Direction.LONG and deals[-1].dealid in gw.deals

    balance = gw.get_broker_balance()
    assert isinstance(balance, vt.AccountBalance) and balance.cash != 0
    assert balance.cash_by_currency
    positions = gw.get_all_broker_positions()
    held = [p for p in positions if p.security == STOCK]
    assert held and held[0].direction == vt.Direction.LONG and held[0].quantity >= 200
    position = gw.get_broker_position(STOCK, vt.Direction.LONG)
    assert (position.quantity, position.holding_price) == (held[0].quantity, held[0].holding_price)
    assert gw.get_broker_position(STOCK, vt.Direction.SHORT) is None


@pytest.mark.parametrize("call", ["get_quote", "place_order"])
def test_another_thread_runs_while_a_call_waits(gw, call):
    waits = {
        # A security the gateway does not serve: the quote wait runs out.
        "get_quote": lambda: gw.get_quote(vt.Stock("HK.00700", vt.Exchange.SEHK)),
        # An order the broker never confirms: the permanent-id wait runs out.
        "place_order": lambda: gw.place_order(vt.Order(
            security=STOCK, order_type=vt.OrderType.MARKET, quantity=SILENT_ORDER_QUANTITY)),
    }
    progress = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            progress[0] += 1

    other = threading.Thread(target=count)
    other.start()
    time.sleep(0.05)  # the counter is running before the call starts
    before = progress[0]
    started = time.monotonic()
    try:
        outcome = waits[call]()
    except ConnectionError as error:
        outcome = error
    waited = time.monotonic() - started
    during = progress[0] - before
    stop.set()
    other.join()
    assert waited >= 0.9, waited  # it did wait out its 1 s
    assert outcome is None or isinstance(outcome, ConnectionError)
    # Had the call kept the GIL, the counter would have stood still for the whole second.
    assert during > 100_000, during
