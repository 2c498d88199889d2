"""Fixtures: a twssim program on a free loopback port, started once per test run, and the
process's configuration pointing the IB gateway at it (the gateway reads its settings
section once per process, so every gateway of the run talks to this one simulator).

The build gives the paths: VELKOR_TEST_TWSSIM, VELKOR_TEST_BROKERLINK (ctest sets them)."""

import json
import os
import pathlib
import subprocess
import sys
import time

import pytest

import velkor_trader as vt

TWSSIM = os.environ.get("VELKOR_TEST_TWSSIM", "")
BROKERLINK = os.environ.get("VELKOR_TEST_BROKERLINK", "")
SOURCE = pathlib.Path(os.environ.get("VELKOR_TEST_SOURCE", pathlib.Path(__file__).parents[2]))

STOCK = vt.Stock("HK.01157", vt.Exchange.SEHK)
PAIR = vt.Currency("EUR.USD", vt.Exchange.IDEALPRO)

# Quantities the simulator leaves unanswered, so waits of the gateway can be run out.
SILENT_ORDER_QUANTITY = 777

SCENARIO = {
    "rules": [
        # Daily history is never sent: a request for it waits out the gateway's ib_wait.
        {"on": "reqHistoricalData", "match": {"barSizeSetting": "1 day"}, "answer": False},
        # An order of this quantity gets no permanent id.
        {"on": "placeOrder", "match": {"order": {"totalQuantity": str(SILENT_ORDER_QUANTITY)}},
         "answer": False},
    ]
}

# Waits of the gateways under test: no pause after the market-data type, no pause after
# cancelling earlier history; the rest short enough that a run-out costs about a second.
FAST = {"settle_ms": 0, "hist_cancel_pause_ms": 0, "quote_wait_ms": 1000, "permid_wait_ms": 1000,
        "ib_wait_ms": 5000}


class Twssim:
    def __init__(self, work):
        if not TWSSIM:
            pytest.fail("VELKOR_TEST_TWSSIM is not set: run the tests through ctest")
        scenario = work / "scenario.json"
        scenario.write_text(json.dumps(SCENARIO))
        port_file = work / "port"
        self.log = open(work / "twssim.log", "w")
        self.process = subprocess.Popen(
            [TWSSIM, "--port", "0", "--port-file", str(port_file), "--speed", "60",
             "--tick-interval-ms", "100", "--start", "1797903000", "--scenario", str(scenario)],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        if not port_file.exists():
            self.stop()
            pytest.fail("twssim did not start: " + (work / "twssim.log").read_text())
        self.port = int(port_file.read_text())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


@pytest.fixture(scope="session")
def work_dir(tmp_path_factory):
    path = tmp_path_factory.mktemp("velkor")
    # The gateway's contract-details cache lands in the working directory: the run's own.
    old = os.getcwd()
    os.chdir(path)
    yield path
    os.chdir(old)


@pytest.fixture(scope="session")
def sim(work_dir):
    simulator = Twssim(work_dir)
    yield simulator
    simulator.stop()


def ib_config(port, clientid=1):
    return {
        "TIME_STEP": 60000,
        "GATEWAYS": {"Ib": {"host": "127.0.0.1", "port": port, "clientid": clientid,
                            "broker_account": "DU1234567"}},
        "DATA_PATH": {"kline": "data/kline"},
        "SECURITIES": [STOCK, PAIR],
    }


def configure(sim):
    """Installs the configuration that points the IB gateway at the simulator."""
    return vt.set_config(ib_config(sim.port))


@pytest.fixture(scope="module")
def gw(sim):
    """The module's gateway, by key, with the short waits of FAST."""
    configure(sim)
    gateway = vt.load_gateway("Ib", [STOCK, PAIR], "Ib", **FAST)
    yield gateway
    gateway.close()


def wait_for(condition, timeout=10.0, interval=0.02):
    """Polls until condition() is true; the last value of condition()."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def run_python(code, cwd, env=None):
    """Runs code in a fresh interpreter (a process of its own configuration)."""
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True,
                          timeout=120, env={**os.environ, **(env or {})})
