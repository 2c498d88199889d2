"""examples/python/session.py as a user runs it, against the simulator: every step works."""

import subprocess
import sys
import textwrap

from conftest import SOURCE


def test_the_example_session_works_end_to_end(sim, tmp_path):
    # A client id of its own: the example runs in its own process beside this one's gateways.
    (tmp_path / "config.toml").write_text(textwrap.dedent(f"""\
        TIME_STEP = 60000
        [GATEWAYS.Ib]
        host = "127.0.0.1"
        port = {sim.port}
        clientid = 9
        broker_account = "DU1234567"
        [[SECURITIES]]
        kind = "Stock"
        code = "HK.01157"
        exchange = "SEHK"
        [[SECURITIES]]
        kind = "Currency"
        code = "EUR.USD"
        exchange = "IDEALPRO"
        """))
    script = SOURCE / "examples" / "python" / "session.py"
    run = subprocess.run(
        [sys.executable, str(script), "--config", "config.toml", "--quantity", "200",
         "--bar-wait-ms", "20000", "--option", "settle_ms=0"],
        cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    for line in ["[session] summary: 10 of 10 steps worked",
                 "HK.01157 finished bar 2/2", "EUR.USD finished bar 2/2",
                 "CANCELLED filled 0/200", "FILLED filled 200/200",
                 ": BUY 200 HK.01157 @ ", "position HK.01157 LONG ",
                 "orders=2 filled=1 cancelled=1 deals=1"]:
        assert line in run.stdout, line + "\n" + run.stdout
