"""Each of the framework's error kinds reaches Python as Python's own kind, with the
gateway's text, from a real call against twssim."""

import datetime

import pytest

import velkor_trader as vt
from conftest import FAST, PAIR, SILENT_ORDER_QUANTITY, STOCK, configure

NOW = datetime.datetime(2026, 12, 24, 10, 0)
SESSIONS = [[datetime.datetime(2026, 12, 24, 9, 30), datetime.datetime(2026, 12, 24, 16, 0)]]


@pytest.fixture(scope="module")
def gw(sim):
    configure(sim)
    # ib_wait of a second: the daily history that never comes times out after it.
    gateway = vt.load_gateway("Ib", [STOCK, PAIR], "Ib", **{**FAST, "ib_wait_ms": 1000})
    yield gateway
    gateway.close()


def test_error_kinds_and_texts(gw):
    cases = [
        (lambda: gw.req_historical_bars(STOCK, 5, "1Day", NOW, trading_sessions=SESSIONS),
         TimeoutError, "Timed out waiting for hist bars: HK.01157 freq=1Day"),
        (lambda: gw.req_historical_bars(STOCK, 5, "1Day", NOW),
         ValueError, "Parameters trading_sessions is mandatory if freq=1Day."),
        (lambda: gw.set_trade_mode(vt.TradeMode.BACKTEST),
         ValueError, "BrokerLink only supports `SIMULATE` or `ONMARKET` mode, "),
        (lambda: gw.req_historical_bars(STOCK, 5, "7Min", NOW),
         AssertionError, "Parameter freq=7Min is Not supported. Only ('1Day', '1Min') are allowed."),
        (lambda: gw.place_order(vt.Order(security=STOCK, order_type=vt.OrderType.MARKET,
                                         quantity=SILENT_ORDER_QUANTITY)),
         ConnectionError, "Failed to get orderid. "),
        (lambda: gw.connect_quote(), NotImplementedError, "connect_quote"),
        (lambda: gw.get_recent_capital_distribution(STOCK), NotImplementedError,
         "[get_recent_capital_distribution] not yet implemented in BrokerLink!"),
        (lambda: gw.place_order(vt.Order(security=vt.Stock("HK.00700", vt.Exchange.SEHK),
                                         quantity=100, price=300)),
         KeyError, "No contract details stored for Stock(code=HK.00700, exchange=SEHK)"),
        (lambda: gw.get_recent_data(STOCK, dfield="capdist"), NotImplementedError,
         "[get_recent_capital_distribution] not yet implemented in BrokerLink!"),
        (lambda: gw.get_recent_data(STOCK, options={"what": 1}), AssertionError,
         "`dfield` should be passed in as kwargs, but kwargs={what: 1}"),
        (lambda: vt.load_gateway("Alpaca", [STOCK]), LookupError,
         "Unknown gateway key 'Alpaca' (known: Ib); give the library's file instead"),
        (lambda: vt.load_gateway("/nonexistent/gateway.so", [STOCK]), LookupError,
         "Can not load gateway library /nonexistent/gateway.so: "),
        (lambda: vt.load_gateway("Ib", [STOCK], settle_ms=-1), ValueError,
         "The option settle_ms must be a whole number of milliseconds, 0 or more, got -1"),
        (lambda: vt.load_gateway("Ib", [STOCK], setle_ms=0), ValueError,
         "The IB gateway reads no option setle_ms (it reads ib_wait_ms, settle_ms, "),
        (lambda: vt.load_gateway("Ib", [STOCK], num_of_min_bar=[1]), ValueError,
         "Option 'num_of_min_bar' must be a bool, int, float or str, got list"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as raised:
            call()
        assert type(raised.value) is kind, (text, raised.value)
        assert raised.value.args[0].startswith(text), (text, raised.value.args)
    # The gateway is still in working order after all of them.
    assert gw.get_quote(STOCK) is not None
