"""Records, enumerations and securities as Python sees them: field names, keyword
construction with defaults, the framework's text form, equality, datetimes, live records."""

import copy
import datetime
import decimal

import pytest

import velkor_trader as vt

STOCK = vt.Stock("HK.01157", vt.Exchange.SEHK)


def test_security_kinds_construct_by_keyword_and_keep_their_kind():
    cases = [
        (vt.Stock(code="HK.01157", exchange=vt.Exchange.SEHK), vt.SecurityKind.Stock,
         "Stock(code=HK.01157, exchange=SEHK)"),
        (vt.Futures("HK.MHImain", vt.Exchange.SEHK, expiry_date="20221030"),
         vt.SecurityKind.Futures, "Futures(code=HK.MHImain, exchange=SEHK, expiry_date=20221030)"),
        (vt.Currency("EUR.USD", vt.Exchange.IDEALPRO), vt.SecurityKind.Currency,
         "Currency(code=EUR.USD, exchange=IDEALPRO)"),
        (vt.Commodity("XAUUSD", vt.Exchange.SMART, quote_currency="USD"),
         vt.SecurityKind.Commodity, "Commodity(code=XAUUSD, exchange=SMART, quote_currency=USD)"),
        (vt.Warrant("HK.12345", vt.Exchange.SEHK), vt.SecurityKind.Warrant,
         "Warrant(code=HK.12345, exchange=SEHK)"),
    ]
    for security, kind, text in cases:
        assert security.kind == kind
        assert repr(security) == text
        assert isinstance(security, vt.Security)
        # The same security made through the general constructor is equal and hashes alike,
        # and comes back as its kind's class when it crosses the boundary.
        same = vt.Security(kind, security.code, security.exchange, security.expiry_date,
                           security.quote_currency)
        assert same == security and hash(same) == hash(security)
        assert type(vt.Quote(security=same).security) is type(security)
    assert vt.Stock("HK.01157", vt.Exchange.SEHK) != vt.Stock("HK.01157", vt.Exchange.SMART)
    assert {STOCK: 1}[vt.Stock("HK.01157", vt.Exchange.SEHK)] == 1


def test_records_take_fields_by_name_and_keep_defaults():
    when = datetime.datetime(2022, 10, 17, 10, 0, 0, 250)
    bar = vt.Bar(datetime=when, security=STOCK, open=6.5, close=6.6, volume=1200)
    assert (bar.datetime, bar.security, bar.open, bar.high, bar.close, bar.volume) == (
        when, STOCK, 6.5, 0.0, 6.6, 1200.0)
    assert repr(bar) == ("Bar(datetime=2022-10-17 10:00:00.000250, security=Stock(code=HK.01157, "
                         "exchange=SEHK), open=6.5, high=0, low=0, close=6.6, volume=1200)")
    assert bar == vt.Bar(datetime=when, security=STOCK, open=6.5, close=6.6, volume=1200)
    assert bar != vt.Bar(datetime=when, security=STOCK, open=6.5)
    assert bar != "a bar"
    book = vt.OrderBook(security=STOCK, bid_price_1=6.5, ask_volume_1=400)
    assert (book.ask_price_1, book.bid_volume_1, book.ask_volume_1) == (0.0, 0, 400)
    assert book.datetime == datetime.datetime(1970, 1, 1)
    deal = vt.Deal(security=STOCK, dealid="0001", orderid="42", filled_quantity=200)
    assert (deal.direction, deal.offset, deal.order_type) == (
        vt.Direction.LONG, vt.Offset.NONE, vt.OrderType.LIMIT)
    assert "dealid=0001, orderid=42" in repr(deal)
    copied = copy.copy(deal)
    copied.dealid = "0002"
    assert deal.dealid == "0001"
    with pytest.raises(TypeError):
        vt.Quote(no_such_field=1)


def test_sizes_are_ints_when_whole_and_exact_decimals_when_fractions():
    coin = vt.Currency("CC.BTCUSD", vt.Exchange.PAXOS)
    book = vt.OrderBook(security=coin, bid_volume_1=decimal.Decimal("0.30"), ask_volume_1=0.05)
    assert book.bid_volume_1 == decimal.Decimal("0.3") and type(book.bid_volume_1) is decimal.Decimal
    assert book.ask_volume_1 == decimal.Decimal("0.05"), "a float is read as its shortest repr"
    assert "bid_volume_1=0.3, ask_volume_1=0.05)" in repr(book)
    position = vt.PositionData(security=coin, quantity=decimal.Decimal("0.25"))
    assert str(position.quantity) == "0.25"
    whole = vt.PositionData(security=STOCK, quantity=200)
    assert whole.quantity == 200 and type(whole.quantity) is int
    order = vt.Order(security=coin, quantity=0.25)
    order.filled_quantity = decimal.Decimal("0.125")
    assert order.filled_quantity == decimal.Decimal("0.125") and "filled_quantity=0.125)" in repr(order)
    order.filled_quantity = 3
    assert type(order.filled_quantity) is int
    for bad in ("0.25", [1], True):
        with pytest.raises(TypeError):
            vt.Deal(filled_quantity=bad)


def test_datetimes_are_naive_local_datetimes():
    parsed = vt.try_parsing_datetime("20221017 10:00:00")
    assert parsed == datetime.datetime(2022, 10, 17, 10, 0)
    assert vt.try_parsing_datetime("20221017") == datetime.datetime(2022, 10, 17)
    quote = vt.Quote(security=STOCK, datetime=datetime.date(2022, 10, 17))
    assert quote.datetime == datetime.datetime(2022, 10, 17)
    with pytest.raises(ValueError, match="naive local datetime"):
        vt.Quote(datetime=datetime.datetime(2022, 10, 17, tzinfo=datetime.timezone.utc))
    with pytest.raises(ValueError, match="20221399"):
        vt.try_parsing_datetime("20221399")


def test_enums_read_as_the_framework_writes_them():
    assert vt.Direction.SHORT.name == "SHORT" and str(vt.Direction.SHORT) == "Direction.SHORT"
    assert [m for m in vt.OrderStatus.__members__] == [
        "UNKNOWN", "SUBMITTING", "SUBMITTED", "CANCELLED", "FILLED", "FAILED"]
    assert set(vt.Exchange.__members__) >= {"SEHK", "SMART", "IDEALPRO", "CRYPTO", "PAXOS", "CME",
                                            "CBOT", "COMEX", "NYMEX"}
    assert set(vt.OrderType.__members__) >= {"MARKET", "LIMIT", "STOP"}
    assert set(vt.TradeMode.__members__) >= {"SIMULATE", "ONMARKET"}


def test_an_order_is_one_live_record_however_it_is_reached():
    order = vt.Order(security=STOCK, direction=vt.Direction.SHORT, order_type=vt.OrderType.MARKET,
                     quantity=200)
    assert (order.price, order.status, order.orderid, order.updated_time) == (
        0.0, vt.OrderStatus.UNKNOWN, "", None)
    snapshot = copy.copy(order)
    assert snapshot == order and not snapshot.same_record(order)
    order.status = vt.OrderStatus.FILLED
    order.updated_time = datetime.datetime(2022, 10, 17, 10, 1)
    assert snapshot.status == vt.OrderStatus.UNKNOWN and snapshot != order
    assert "status=FILLED" in repr(order) and "updated_time=2022-10-17 10:01:00" in repr(order)


def test_balance_and_positions_read_like_their_values():
    balance = vt.AccountBalance(cash=1000.5, cash_by_currency={"HKD": 1000.5})
    assert balance.cash_by_currency == {"HKD": 1000.5} and balance.available_cash == 0
    assert repr(balance).startswith("AccountBalance(cash=1000.5, cash_by_currency={HKD: 1000.5}")
    position = vt.PositionData(security=STOCK, quantity=200, holding_price=6.5)
    positions = vt.PositionList([position])
    assert len(positions) == 1 and positions[0] == position and positions[-1] == position
    assert list(positions) == [position] and positions == [position]
    with pytest.raises(IndexError):
        positions[1]
