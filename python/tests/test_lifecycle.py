"""Loading by key and by path, closing (twice, by garbage collection, by a with block) and
what a closed gateway does when it is used."""

import gc
import os
import pathlib
import textwrap

import pytest

import velkor_trader as vt
from conftest import BROKERLINK, FAST, STOCK, configure, run_python, wait_for


def threads():
    return len(os.listdir("/proc/self/task"))


def test_a_key_finds_the_library_a_path_names(sim):
    assert pathlib.Path(vt.resolve_gateway("Ib")).samefile(BROKERLINK)
    assert vt.resolve_gateway("ib") == vt.resolve_gateway("Ib")
    configure(sim)
    gateway = vt.load_gateway(BROKERLINK, [STOCK], **FAST)
    assert gateway.gateway_name == "Ib"
    assert wait_for(lambda: gateway.get_quote(STOCK)) is not None
    gateway.close()


def test_the_gateway_path_variable_comes_first(sim, tmp_path, monkeypatch):
    (tmp_path / "libbrokerlink.so").symlink_to(BROKERLINK)
    monkeypatch.setenv("VELKOR_TRADER_GATEWAY_PATH", f"/nonexistent:{tmp_path}")
    assert vt.resolve_gateway("Ib") == str(tmp_path / "libbrokerlink.so")
    monkeypatch.setenv("VELKOR_TRADER_GATEWAY_PATH", "/nonexistent")
    assert vt.resolve_gateway("Ib") != str(tmp_path / "libbrokerlink.so")


def test_close_twice_and_use_after_close(sim):
    configure(sim)
    gateway = vt.load_gateway("Ib", [STOCK], **FAST)
    order = vt.Order(security=STOCK, order_type=vt.OrderType.MARKET, quantity=100)
    orderid = gateway.place_order(order)
    gateway.close()
    gateway.close()
    assert gateway.closed and repr(gateway) == "<Gateway Ib, 1 securities, closed>"
    calls = {
        "get_quote": lambda: gateway.get_quote(STOCK),
        "get_recent_bars": lambda: gateway.get_recent_bars(STOCK),
        "place_order": lambda: gateway.place_order(order),
        "cancel_order": lambda: gateway.cancel_order(orderid),
        "get_broker_balance": gateway.get_broker_balance,
        "subscribe": gateway.subscribe,
    }
    for name, call in calls.items():
        with pytest.raises(ConnectionError) as raised:
            call()
        assert str(raised.value) == f"Gateway Ib is closed: {name}() cannot be called after close()"
    # What it received stays readable.
    assert orderid in gateway.orders and gateway.orders[orderid].same_record(order)
    assert gateway.securities == [STOCK]


def test_garbage_collection_and_with_blocks_close_and_join(sim):
    configure(sim)
    before = threads()
    gateway = vt.load_gateway("Ib", [STOCK], **FAST)
    assert threads() > before  # the callback thread
    quotes = gateway.quote  # a map keeps its gateway alive
    del gateway
    gc.collect()
    assert threads() > before and STOCK in quotes
    del quotes
    gc.collect()
    assert threads() == before
    # The connection is gone too: the simulator takes the same client id again.
    with vt.load_gateway("Ib", [STOCK], **FAST) as gateway:
        assert wait_for(lambda: gateway.get_quote(STOCK)) is not None
    assert gateway.closed and threads() == before


def test_a_gateway_left_open_at_exit_is_closed_and_joined(sim, tmp_path):
    # In a process of its own (client id 7 beside this process's 1): the interpreter's own
    # shutdown collects the gateway, and the process ends cleanly (a callback thread still
    # running when its gateway is destroyed would abort it).
    run = run_python(textwrap.dedent(f"""\
        import velkor_trader as vt
        vt.set_config({{"GATEWAYS": {{"Ib": {{"host": "127.0.0.1", "port": {sim.port},
                                           "clientid": 7, "broker_account": "DU1234567"}}}}}})
        gw = vt.load_gateway("Ib", [vt.Stock("HK.01157", vt.Exchange.SEHK)], settle_ms=0)
        print("loaded", gw)
        """), cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "loaded <Gateway Ib, 1 securities>" in run.stdout
    assert run.stderr == ""  # no abort of a thread left running, no exception at exit


# A script that keeps what the gateway gave it past close() and then ends: the records, and
# the gateway's library behind the code that frees them, must outlive the gateway, whichever
# the interpreter's shutdown releases first (here: the gateway kept to the end, or dropped
# and collected before the records).
KEEP_RECORDS = """\
import gc
import time
import velkor_trader as vt
vt.set_config({{"GATEWAYS": {{"Ib": {{"host": "127.0.0.1", "port": {port}, "clientid": {clientid},
                                   "broker_account": "DU1234567"}}}}}})
stock = vt.Stock("HK.01157", vt.Exchange.SEHK)
gw = vt.load_gateway("Ib", [stock], settle_ms=0)
order = vt.Order(security=stock, order_type=vt.OrderType.MARKET, quantity=200)
orderid = gw.place_order(order)
# Wait for what is checked: the fill, its deal (which may come after the status) and the
# position the broker reports for it (which may come later still), each within a bound.
def deal_of_order():
    return next((d for d in gw.deals.values() if d.orderid == orderid), None)
def position_of_stock():
    positions = gw.get_all_broker_positions()
    held = next((p for p in positions if p.security == stock), None)
    return (positions, held) if held is not None and held.quantity >= 200 else None
deadline = time.monotonic() + 60
while (order.status != vt.OrderStatus.FILLED or deal_of_order() is None
       or position_of_stock() is None) and time.monotonic() < deadline:
    time.sleep(0.02)
deal = deal_of_order()
bal = gw.get_broker_balance()
positions, position = position_of_stock()
kept_order = gw.orders[orderid]
gw.close()
{drop}
print("kept", bal.cash > 0, len(positions) > 0, position.quantity >= 200, order.filled_quantity,
      kept_order.status, deal.filled_quantity)
"""


@pytest.mark.parametrize("clientid, drop", [(8, ""), (9, "del gw\ngc.collect()")])
def test_records_kept_past_close_outlive_the_gateway_at_exit(sim, tmp_path, clientid, drop):
    run = run_python(KEEP_RECORDS.format(port=sim.port, clientid=clientid, drop=drop),
                     cwd=tmp_path)
    assert run.returncode == 0, f"exit {run.returncode}\n{run.stdout}{run.stderr}"
    assert "kept True True True 200 OrderStatus.FILLED 200" in run.stdout, run.stdout
    assert run.stderr == ""
