"""The estimates' hand-over to native code and back: interpreter exit while an estimate or a
play runs in a daemon thread, the interpreter's order of operations on numbers that run code,
when the draws may run natively, and what tracers see."""

from __future__ import annotations

import pytest

from conftest import run_fresh, run_with_host

# --- Exit while a daemon thread estimates or plays ---------------------------------------
# At finalization the interpreter ends a daemon thread that wakes up to take its lock; on
# glibc that is pthread_exit, a forced unwind through the module's frames.
AMOUNT_KINDS = {
    "float": "(0.1, 1000, 100, 300)",
    "Decimal": "(Decimal('0.1'), Decimal(1000), Decimal(100), Decimal(300))",
    "big int": "(1, 10 ** 30, 10 ** 20, 10 ** 22)",
}
ESTIMATES = {
    "Verrow_Percentage": "Verrow.Verrow_Percentage(*AMOUNTS, 'u', True)",
    "Verrow_Simulator": "Verrow.Verrow_Simulator(*AMOUNTS)",
}


@pytest.mark.parametrize("kind", AMOUNT_KINDS)
@pytest.mark.parametrize("estimate", ESTIMATES)
def test_exit_while_a_daemon_thread_estimates(kind, estimate):
    r = run_fresh(f"""
        import threading, time, Verrow
        from decimal import Decimal
        AMOUNTS = {AMOUNT_KINDS[kind]}
        started = threading.Event()
        def work():
            started.set()
            while True:
                {ESTIMATES[estimate]}
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.3)
        print("main done")
    """)
    assert (r.returncode, r.stdout) == (0, "main done\n"), r.stderr[-3000:]
    assert "Fatal" not in r.stderr, r.stderr[-3000:]


def test_exit_while_a_daemon_thread_plays():
    # a play that waits for ever for its target to miss often enough: a dummy coin a spin,
    # and a real pause in every sleep of the host, where the lock changes hands
    r = run_with_host("""
        import threading, time
        host = ScriptedHost(results=[5] * 20000, closed=[False, False])
        host.on_sleep = lambda seconds: time.sleep(0.0005)
        host.install(monkeypatch, Verrow)
        started = threading.Event()
        def work():
            started.set()
            Verrow.Verrow_Strategy("C", "T", "EUR", 1, 100, 10, 50,
                                   ["mode 1", "dozens", [1], "first", 10 ** 9, 0], "a@b", "v", False)
        threading.Thread(target=work, daemon=True).start()
        started.wait()
        time.sleep(0.3)
        print("main done", "click_on_black" in host.names())
    """)
    assert (r.returncode, r.stdout) == (0, "main done True\n"), r.stderr[-3000:]
    assert "Fatal" not in r.stderr, r.stderr[-3000:]
