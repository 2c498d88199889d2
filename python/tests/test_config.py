"""Configuration from a file or a dict, and what a bad one says; a missing gateway
section and a broker that is not there, each in an interpreter of its own (a gateway reads
its settings once per process)."""

import socket
import textwrap

import pytest

import velkor_trader as vt
from conftest import SOURCE, STOCK, configure, run_python


def test_a_file_becomes_the_process_configuration(tmp_path):
    path = tmp_path / "config.toml"
    path.write_text(textwrap.dedent("""\
        TIME_STEP = 120000
        [GATEWAYS.Ib]
        host = "127.0.0.1"
        port = 4002
        clientid = 7
        [DATA_PATH]
        kline = "data/kline"
        [[SECURITIES]]
        kind = "Futures"
        code = "HK.MHImain"
        exchange = "SEHK"
        expiry_date = "20221030"
        """))
    loaded = vt.load_config(str(path))
    assert loaded == vt.config()
    assert loaded["TIME_STEP"] == 120000 and loaded["source"] == str(path)
    assert loaded["GATEWAYS"] == {"Ib": {"host": "127.0.0.1", "port": 4002, "clientid": 7}}
    assert loaded["DATA_PATH"] == {"kline": "data/kline"}
    assert loaded["SECURITIES"] == [vt.Futures("HK.MHImain", vt.Exchange.SEHK, "20221030")]
    assert type(loaded["SECURITIES"][0]) is vt.Futures


def assigned_code(code):
    security = vt.Stock("HK.01157", vt.Exchange.SEHK)
    security.code = code
    return security


def test_a_bad_configuration_is_refused_with_what_is_wrong(tmp_path):
    good = vt.set_config({"TIME_STEP": 60000, "SECURITIES": [STOCK]})
    malformed = tmp_path / "malformed.toml"
    malformed.write_text("TIME_STEP = 60000\n[GATEWAYS.Ib\n")
    wrong_type = tmp_path / "wrong_type.toml"
    wrong_type.write_text("TIME_STEP = 60000\n[GATEWAYS.Ib]\nport = [1]\n")
    cases = [
        (lambda: vt.load_config(str(tmp_path / "none.toml")), LookupError,
         f"Configuration file {tmp_path / 'none.toml'} not found"),
        (lambda: vt.load_config(str(malformed)), ValueError,
         f"Malformed configuration {malformed} line 2: "),
        (lambda: vt.load_config(str(wrong_type)), ValueError,
         f"Bad configuration in {wrong_type} line 3: GATEWAYS.Ib.port must be text, an integer, "
         "a number or a boolean"),
        (lambda: vt.set_config({"TIME_STEP": -5}), ValueError,
         "Bad configuration: TIME_STEP must be a positive whole number of milliseconds, got -5"),
        (lambda: vt.set_config({"GATEWAYS": {"Ib": {"port": [1]}}}), ValueError,
         "Bad configuration: GATEWAYS.Ib.port must be text, an integer, a number or a boolean, "
         "got list"),
        (lambda: vt.set_config({"TIME_STEPS": 1}), ValueError,
         "Bad configuration: unknown key 'TIME_STEPS' (known: GATEWAYS, TIME_STEP, DATA_PATH, "
         "SECURITIES)"),
        (lambda: vt.set_config({"SECURITIES": ["HK.01157"]}), ValueError,
         "Bad configuration: SECURITIES must be a list of Security"),
        (lambda: vt.set_config({"TIME_STEP": 90000}), ValueError,
         "Bad configuration: TIME_STEP must be a whole number of minutes (a multiple of 60000 "
         "milliseconds), got 90000"),
        # Texts that travel to the broker: a control character would split its message.
        (lambda: vt.set_config({"GATEWAYS": {"Ib": {"broker_account": "DU1\x00"}}}), ValueError,
         'Bad configuration: GATEWAYS.Ib.broker_account "DU1\\x00" holds a control character '
         "(\\x00 at position 3)"),
        (lambda: vt.set_config({"SECURITIES": [assigned_code("HK.01157\tX")]}), ValueError,
         'Bad configuration: Security code "HK.01157\\x09X" holds a control character (\\x09 at '
         "position 8)"),
        (lambda: vt.Stock("HK.01157\u0000SEHK\u0000HKD", vt.Exchange.SEHK), ValueError,
         'Security code "HK.01157\\x00SEHK\\x00HKD" holds a control character (\\x00 at '
         "position 8)"),
        (lambda: vt.Futures("US.ES", vt.Exchange.CME, "banana"), ValueError,
         'Security "US.ES": expiry_date must be YYYYMM or YYYYMMDD, got "banana"'),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as raised:
            call()
        assert raised.value.args[0].startswith(text), (text, raised.value.args)
    assert vt.config() == good  # a refused configuration leaves the installed one in place


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_missing_section_and_a_missing_broker_in_a_fresh_process(tmp_path):
    port = free_port()
    cases = [
        ("{'TIME_STEP': 60000}",
         "LookupError: No settings for the IB gateway: the configuration has no [GATEWAYS.Ib] "
         "section"),
        ("{'GATEWAYS': {'Ib': {'host': '127.0.0.1', 'port': %d, 'clientid': 1}}}" % port,
         f"ConnectionError: reqId:-1 ErrorTime:0 ErrorCode:502 ErrorMsg:Couldn't connect to TWS "
         f"at 127.0.0.1:{port}: Connection refused"),
    ]
    for config, line in cases:
        run = run_python(textwrap.dedent(f"""\
            import velkor_trader as vt
            vt.set_config({config})
            try:
                vt.load_gateway("Ib", [vt.Stock("HK.01157", vt.Exchange.SEHK)])
            except Exception as e:
                print(f"{{type(e).__name__}}: {{e}}")
            """), cwd=tmp_path)
        assert line in run.stdout, run.stdout + run.stderr
        assert run.returncode == 0, run.stderr


def test_a_code_with_a_control_character_fails_before_connecting(sim):
    # Set after construction, so only the gateway's own check stands between it and the wire:
    # a ValueError from the framework before the gateway connects.
    configure(sim)
    with pytest.raises(ValueError) as raised:
        vt.load_gateway("Ib", [assigned_code("HK.01157\x00SEHK\x00HKD")], settle_ms=0)
    assert str(raised.value) == ('Security code "HK.01157\\x00SEHK\\x00HKD" holds a control '
                                 'character (\\x00 at position 8)')
