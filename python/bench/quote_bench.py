#!/usr/bin/env python3
"""get_quote from Python against the same call from C++, and tick throughput with and without
a Python thread polling quotes: one process, one gateway (libbrokerlink.so through the
velkor_trader module), an in-process twssim. Release build:

    PYTHONPATH=build/release/python:build/release/python/bench \\
        /usr/bin/python3 python/bench/quote_bench.py [frames per blast, default 2000000]
"""

import os
import statistics
import sys
import tempfile
import threading
import time

import velkor_trader as vt
import _velkor_bench as bench

ROUNDS = 15
CALLS = 100_000


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    os.chdir(tempfile.mkdtemp(prefix="quote-bench-"))  # the contract-details cache
    sim = bench.Sim()
    vt.set_config({"TIME_STEP": 60000, "GATEWAYS": {"Ib": {
        "host": "127.0.0.1", "port": sim.port, "clientid": 1, "broker_account": "DU1234567"}}})
    gw = vt.load_gateway("Ib", [vt.Stock("US.AAPL", vt.Exchange.SMART)], settle_ms=0)
    stock = gw.securities[0]
    capsule = gw._capsule()
    while gw.get_quote(stock) is None:
        time.sleep(0.01)

    # Rounds taken in turn, so both sides see the same machine state.
    get = gw.get_quote
    python_ns, cpp_ns, loop_ns = [], [], []
    for _ in range(ROUNDS):
        start = time.perf_counter_ns()
        for _ in range(CALLS):
            get(stock)
        python_ns.append((time.perf_counter_ns() - start) / CALLS)
        start = time.perf_counter_ns()
        for _ in range(CALLS):
            pass
        loop_ns.append((time.perf_counter_ns() - start) / CALLS)
        cpp_ns.append(bench.cpp_get_quote_ns(capsule, stock, CALLS))
    py_med, cpp_med, loop_med = (statistics.median(v) for v in (python_ns, cpp_ns, loop_ns))
    over = py_med - cpp_med
    print(f"get_quote, median of {ROUNDS} rounds of {CALLS} calls:")
    print(f"  from Python : {py_med:8.1f} ns/call (the bare Python loop: {loop_med:.1f} ns)")
    print(f"  from C++    : {cpp_med:8.1f} ns/call")
    print(f"  Python over C++: {over:.1f} ns/call (goal <= 2000 ns) "
          f"{'met' if over <= 2000 else 'NOT MET'}")

    # Tick throughput: the same blast with no other caller, with a C++ thread polling quotes
    # as fast as it can, with a Python thread doing the same, and with one polling every ms.
    def blasts(cpp_poller=False):
        return min(sim.blast(capsule, stock, frames, cpp_poller) for _ in range(3))

    def with_python_poller(pause):
        stop = threading.Event()
        polls = [0]

        def poll():
            while not stop.is_set():
                get(stock)
                polls[0] += 1
                if pause:
                    time.sleep(pause)

        poller = threading.Thread(target=poll)
        poller.start()
        started = time.perf_counter()
        seconds = blasts()
        rate = polls[0] / (time.perf_counter() - started)
        stop.set()
        poller.join()
        return seconds, rate

    quiet = blasts()
    cpp = blasts(cpp_poller=True)
    busy, busy_rate = with_python_poller(0)
    paced, paced_rate = with_python_poller(0.001)
    print(f"ticks, {frames} frames per blast (each a tickPrice and its tickSize), best of 3:")

    def row(name, seconds, extra=""):
        print(f"  {name:<34}: {frames / seconds / 1e6:6.2f} M ticks/s {seconds / frames * 1e9:7.1f} "
              f"ns/tick  {quiet / seconds * 100:4.0f}% of quiet{extra}")
    row("no other caller", quiet)
    row("C++ thread polling get_quote", cpp)
    row("Python thread polling get_quote", busy, f"  ({busy_rate / 1e3:.0f} k calls/s)")
    row("Python thread, get_quote every 1 ms", paced, f"  ({paced_rate:.0f} calls/s)")
    gw.close()
    return 0 if over <= 2000 else 1


if __name__ == "__main__":
    sys.exit(main())
