"""The page server's estimates in worker processes, each under a time limit.

`Estimates.run` runs one estimate (plays.estimates.estimate_answer) in a fresh interpreter:
this module (`python -P -m plays.estimate_workers`), the request as one line of JSON on its
stdin and the answer as JSON on its stdout.  One worker is started ahead, so that an estimate
does not wait for the imports.  An estimate that takes too long is ended (EstimateRefused,
503, naming the limit), one whose client has gone away is ended too, and no estimate waits
for another: at most MAX_RUNNING run at once, and one more is refused at once.

No worker outlives its server: the server keeps each worker's stdin open while the worker
runs, and a worker whose stdin ends (the server closed it, or ended however it ended: the
system closes a dead process's pipes) ends at once.  `Estimates.close` ends every worker.
"""

from __future__ import annotations

import errno
import json
import os
import subprocess
import sys
import threading
import time
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import Any

import verrow_odds
import verrow_odds.sweeps

VIRTUAL_HOST = Path(__file__).resolve().parents[1]  # where the packages are imported from
MAX_RUNNING = 4  # estimates at once, each a process on a core of its own
ESTIMATE_SECONDS = 20.0  # the default limit of one estimate
# The memory a worker may take beyond its imports: the exact solver keeps at most
# verrow_odds.MAX_MEMORY for one chain and the sweeps solve verrow_odds.sweeps.SOLVERS chains at
# once; one more such share for the rest (the figures, the simulated estimates).  Where the system caps a
# process's data (Linux), a worker beyond it ends its estimate with that said.
MEMORY_CAP = int((verrow_odds.sweeps.SOLVERS + 1) * verrow_odds.MAX_MEMORY)


class EstimateRefused(Exception):
    """An estimate that was not run to its end; `status` is the HTTP answer's."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


class Estimates:
    """Runs estimates in worker processes: at most MAX_RUNNING at once, each for at most `seconds`."""

    def __init__(
        self, seconds: float = ESTIMATE_SECONDS, memory_cap: int = MEMORY_CAP, say: Callable[[str], None] | None = None
    ) -> None:
        """`say`: where a line about an estimate ended early goes (the console's)."""
        self.say = say if say is not None else lambda line: print(line, flush=True)
        self.seconds = seconds
        self.memory_cap = memory_cap
        self.slots = threading.BoundedSemaphore(MAX_RUNNING)
        self.lock = threading.Lock()
        self.closed = False
        self.running: set[subprocess.Popen[bytes]] = set()
        self.spare: subprocess.Popen[bytes] | None = self._start()  # started ahead, its imports done or under way

    def _worker(self) -> subprocess.Popen[bytes]:
        """A worker for the next estimate: the spare one, and another started ahead for the one after."""
        with self.lock:
            if self.closed:
                raise EstimateRefused(503, "estimate: the server is stopping")
            worker, self.spare = self.spare, self._start()
            if worker is None or worker.poll() is not None:
                worker = self._start()
            self.running.add(worker)
        return worker

    @staticmethod
    def _start() -> subprocess.Popen[bytes]:
        env = dict(
            os.environ, PYTHONPATH=os.pathsep.join([str(VIRTUAL_HOST), *filter(None, [os.environ.get("PYTHONPATH")])])
        )
        return subprocess.Popen(
            [sys.executable, "-P", "-m", "plays.estimate_workers"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
        )

    def close(self) -> None:
        """End every worker, the spare one and those running estimates; later estimates are refused."""
        with self.lock:
            self.closed = True
            workers = [*self.running, *filter(None, [self.spare])]
            self.spare = None
        for worker in workers:
            _end(worker)

    def run(
        self,
        settings: Mapping[str, Any],
        client_gone: Callable[[], bool] = lambda: False,
        form: dict[str, Any] | None = None,
        max_spins: int | None = None,
        simulate: int | None = None,
    ) -> dict[str, Any]:
        """The answer of one estimate; `client_gone()` is asked while it runs; `max_spins` is the
        server's bound on a play, where the simulation cuts its plays; with `simulate`, only the
        strategy simulated with that many plays (plays.estimates.simulation_answer)."""
        if not self.slots.acquire(blocking=False):
            raise EstimateRefused(
                503, f"estimate: {MAX_RUNNING} estimates are running, the most at once; try again when one has ended"
            )
        try:
            return self._run(settings, client_gone, form or {}, max_spins, simulate)
        finally:
            self.slots.release()

    def _run(
        self,
        settings: Mapping[str, Any],
        client_gone: Callable[[], bool],
        form: dict[str, Any],
        max_spins: int | None,
        simulate: int | None,
    ) -> dict[str, Any]:
        worker = self._worker()
        assert worker.stdin is not None and worker.stdout is not None
        answer: list[bytes] = []
        stdout = worker.stdout
        reader = threading.Thread(target=lambda: answer.append(stdout.read()), daemon=True)
        reader.start()
        end = time.monotonic() + self.seconds
        try:
            try:
                # the request, and stdin kept open: its end tells the worker to end
                request = {
                    "settings": settings,
                    "form": form,
                    "max_spins": max_spins,
                    "seconds": self.seconds,
                    "simulate": simulate,
                    "memory_cap": self.memory_cap,
                }
                worker.stdin.write(json.dumps(request).encode() + b"\n")
                worker.stdin.flush()
            except OSError:
                pass  # a worker that has ended: said below
            while reader.is_alive():
                reader.join(0.05)
                if not reader.is_alive():
                    break
                if self.closed:
                    raise EstimateRefused(503, "estimate: the server is stopping")
                if client_gone():
                    self.say("estimate cancelled: its client went away")
                    raise EstimateRefused(499, "estimate: cancelled, the client went away")
                if time.monotonic() > end:
                    self.say(f"estimate stopped at its limit of {self.seconds:g} s")
                    raise EstimateRefused(
                        503,
                        f"estimate: took more than {self.seconds:g} s, the limit of one "
                        "estimate; a larger base unit or a smaller goal and loss limit take less",
                    )
        finally:
            _end(worker)
            reader.join()
            with self.lock:
                self.running.discard(worker)
        try:
            result: dict[str, Any] = json.loads(answer[0])
        except (IndexError, ValueError):
            raise EstimateRefused(503, f"estimate: the estimate failed (worker exit {worker.returncode})") from None
        if "error" in result:
            raise EstimateRefused(400, result["error"])
        return result


def _end(worker: subprocess.Popen[bytes]) -> None:
    """End `worker` and close its pipes."""
    if worker.poll() is None:
        worker.kill()
    worker.wait()
    for pipe in (worker.stdin, worker.stdout):
        if pipe is not None:
            try:
                pipe.close()
            except OSError:
                pass


def _end_with_stdin() -> None:
    """Watch stdin after the request: the server closes it, or the system does when the server has ended."""
    try:
        while os.read(sys.stdin.fileno(), 4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


def _cap_memory(extra: int) -> Callable[[], None] | None:
    """Cap this process's data (its heap and anonymous mappings) at what it uses now plus
    `extra` bytes, where the system tells and caps it (Linux); what lifts the cap again, or
    None where there is none."""
    try:
        import resource

        used = int(Path("/proc/self/status").read_text().split("VmData:")[1].split()[0]) * 1024
        soft, hard = resource.getrlimit(resource.RLIMIT_DATA)
        limit = used + extra if hard == resource.RLIM_INFINITY else min(used + extra, hard)
        resource.setrlimit(resource.RLIMIT_DATA, (limit, hard))
    except (ImportError, OSError, IndexError, ValueError):
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_DATA, (soft, hard))


def worker() -> int:
    """One estimate: {"settings": ..., "form": ..., "max_spins": ..., "seconds": ..., "simulate": ...,
    "memory_cap": ...} as a line of JSON on stdin (the server's bound on a play, the estimate's
    limit, the plays of a run of the simulation alone, or null, and the bytes it may take beyond
    its imports), the answer as JSON on stdout."""
    out = sys.stdout
    sys.stdout = open(os.devnull, "w")  # the estimates' progress lines
    # the exact odds' solver, imported ahead too
    import scipy.sparse.csgraph
    import scipy.sparse.linalg  # noqa: F401

    import Verrow  # first: a spare worker has its imports done before its estimate comes
    import Wheelhand
    from plays.estimates import estimate_answer, simulation_answer

    line = sys.stdin.buffer.readline()
    if not line:  # a spare worker of a server that has ended
        return 0
    threading.Thread(target=_end_with_stdin, daemon=True).start()
    request = json.loads(line)
    cap = request["memory_cap"]
    lift = _cap_memory(cap)
    try:
        bounds = {"max_spins": request.get("max_spins"), "seconds": request.get("seconds")}
        if request.get("simulate"):
            answer = simulation_answer(
                Verrow, Wheelhand, request["settings"], request["form"], request["simulate"], **bounds
            )
        else:
            answer = estimate_answer(Verrow, Wheelhand, request["settings"], request["form"], **bounds)
    except ValueError as e:
        answer = {"error": f"estimate: {e}"}
    except (MemoryError, OSError) as e:
        # the cap met in an allocation, or in a system call that allocates (the directory read of
        # an import: ENOMEM)
        if isinstance(e, OSError) and e.errno != errno.ENOMEM:
            raise
        answer = {
            "error": f"estimate: it needs more memory than an estimate may take ({cap / 1e6:,.0f} MB"
            f"{'' if lift is not None else ', beyond what the system gives'}); a larger base unit or a smaller "
            "goal and loss limit take less"
        }
    finally:
        # The estimate is over, however it ended: the cap lifted for the answer and the exit, which
        # a runtime that maps memory of its own (an allocator's bookkeeping, a sanitizer's) may still need.
        if lift is not None:
            lift()
    out.write(json.dumps(answer))
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(worker())
