"""The velkor_trader framework layer for Python strategies.

Records, enumerations, configuration and gateways of the C++ framework, so that a strategy in
Python loads a gateway library (libbrokerlink.so for Interactive Brokers) and drives it
through the framework's BaseGateway:

    import velkor_trader as vt
    vt.load_config("velkor_trader_config.toml")
    stock = vt.Stock("HK.01157", vt.Exchange.SEHK)
    with vt.load_gateway("Ib", [stock]) as gw:
        print(gw.get_quote(stock))

Errors are Python's own kinds with the framework's texts: TimeoutError, ValueError,
AssertionError, ConnectionError, NotImplementedError, KeyError and LookupError.
"""

import os as _os

from ._native import (  # noqa: F401  (re-exported)
    AccountBalance,
    Bar,
    CapitalDistribution,
    Commodity,
    Currency,
    Deal,
    DealDict,
    Direction,
    Exchange,
    Futures,
    Gateway,
    Offset,
    Order,
    OrderBook,
    OrderBookDict,
    OrderDict,
    OrderStatus,
    OrderType,
    PositionData,
    PositionList,
    Quote,
    QuoteDict,
    Security,
    SecurityKind,
    Stock,
    TradeMode,
    Warrant,
    config,
    console_line,
    default_config_path,
    load_config,
    try_parsing_datetime,
)
from . import _native

# The classes read as the package's own (velkor_trader.Order), not the extension's.
for _value in list(globals().values()):
    if isinstance(_value, type) and _value.__module__ == _native.__name__:
        _value.__module__ = __name__
del _value

__all__ = [name for name in dir() if not name.startswith("_")] + ["load_gateway", "set_config"]

_CONFIG_KEYS = ("GATEWAYS", "TIME_STEP", "DATA_PATH", "SECURITIES")


def resolve_gateway(gateway):
    """The library file of a gateway given by file or by key.

    A key ("Ib") is looked up as velkor-run looks it up: among the libraries in
    $VELKOR_TRADER_GATEWAY_PATH, then in lib/velkor_trader/gateways of the install or build
    tree that holds the framework library, by the key each library describes itself with.
    """
    return _native._find_gateway(_os.fspath(gateway))[0]


def load_gateway(gateway, securities=None, gateway_name=None, options=None, *, start=None,
                 end=None, **named_options):
    """Loads a gateway library (a file, or a key such as "Ib") and constructs its gateway.

    securities: the securities to trade (default: the configuration's SECURITIES).
    gateway_name: the gateway's name (default: the key, or "Ib" for a file).
    options / named_options: the gateway's named options, as a dict and/or as keywords
    (num_of_min_bar=120; the IB gateway also takes its waits in milliseconds, e.g.
    settle_ms=0, quote_wait_ms=500).
    Construction waits for the broker with the GIL released; errors are the gateway's own.
    """
    library, key = _native._find_gateway(_os.fspath(gateway))
    if gateway_name is None:
        gateway_name = key if key is not None else _os.path.splitext(_os.path.basename(library))[0]
    if securities is None:
        current = config()
        securities = current["SECURITIES"]
        if not securities:
            raise LookupError(f"Configuration {current['source'] or '(set in code)'} "
                              "lists no SECURITIES")
    all_options = dict(options or {})
    all_options.update(named_options)
    return _native._load_gateway(library, list(securities), gateway_name, all_options, start, end)


def _bad(what):
    return ValueError(f"Bad configuration: {what}")


def set_config(settings):
    """Makes a configuration given as a dict the process's configuration; returns it.

    Keys: GATEWAYS (gateway key -> dict of settings: str, int, float or bool), TIME_STEP
    (milliseconds, a positive int; default 60000), DATA_PATH (field name -> path) and
    SECURITIES (a list of Security). A gateway reads its settings when it is first
    constructed in the process, so set the configuration before that.
    """
    if not isinstance(settings, dict):
        raise _bad(f"a dict is wanted, got {type(settings).__name__}")
    for key in settings:
        if key not in _CONFIG_KEYS:
            raise _bad(f"unknown key {key!r} (known: {', '.join(_CONFIG_KEYS)})")
    gateways = settings.get("GATEWAYS", {})
    if not isinstance(gateways, dict):
        raise _bad(f"GATEWAYS must be a dict, got {type(gateways).__name__}")
    sections = []
    for key, section in gateways.items():
        if not isinstance(section, dict):
            raise _bad(f"GATEWAYS.{key} must be a dict, got {type(section).__name__}")
        for name, value in section.items():
            if not isinstance(value, (str, int, float, bool)):
                raise _bad(f"GATEWAYS.{key}.{name} must be text, an integer, a number or a "
                           f"boolean, got {type(value).__name__}")
        sections.append((str(key), section))
    time_step = settings.get("TIME_STEP", 60000)
    if isinstance(time_step, bool) or not isinstance(time_step, int) or time_step <= 0:
        raise _bad(f"TIME_STEP must be a positive whole number of milliseconds, got {time_step!r}")
    if time_step % 60000:
        raise _bad("TIME_STEP must be a whole number of minutes (a multiple of 60000 "
                   f"milliseconds), got {time_step!r}")
    data_path = settings.get("DATA_PATH", {})
    if not isinstance(data_path, dict) or not all(
            isinstance(k, str) and isinstance(v, str) for k, v in data_path.items()):
        raise _bad("DATA_PATH must be a dict from field name to path text")
    securities = settings.get("SECURITIES", [])
    if not all(isinstance(s, Security) for s in securities):
        raise _bad("SECURITIES must be a list of Security")
    return _native._install_config(sections, time_step, list(data_path.items()), list(securities))
