"""A play's chain solved by stretches of balances joined by repeated doubling.

The chain's states are (balance, phase).  They are numbered by level: the balance in grid
steps plus the phase's potential, the stakes that its sides have lost in their current runs
(see PlayMoves.potential).  A spin that every side loses then leaves the level where it is,
and the levels that one spin moves across are few: a hit moves the level by its winnings
less the run it ends, a reset by the run it drops.  The levels are cut into blocks of
`width`, at least the largest move, so that a spin moves a state at most into the block
below or above.  With the states of a block numbered i * phases + phi, the chain's matrix Q
is block tridiagonal: L (moves into the block below), D (within the block), U (into the block
above), each sparse.  An end is a state of its own whose row of Q is empty (a balance below
the floor, at or above the target, or a stop at the top of a cycle), so every block has the
same size.

Only a few states of a block are reached from outside it: those that the block below moves
up into (`up`, the same positions in every block) and those that the block above moves down
into (`down`).  A stretch of blocks is summed into the values of those states of its two outer
blocks, given the same states of the two blocks just outside it:

    x_first[up] = P11 x_left[down] + P12 x_right[up] + c1
    x_last[down] = P21 x_left[down] + P22 x_right[up] + c2

and two stretches join into one by solving the states at their seam (one inverse of
probabilities, as large as the narrower of `down` and `up`).  Away from the floor, the target
and the start every block has the same moves (the stop tests there depend on the phase only),
so a stretch of 2**j equal blocks is the join of two of 2**(j-1): log2 of its length joins.
In a stretch longer than 8-64 blocks the transmissions P12 and P21 are of rank 1 within the
rounding of their entries: they are kept as u v^T (Rank1), checked, so that the joins after
them are vectors' work; the reflections P11 and P22 repeat bit for bit after 256-512 blocks,
and the seam's factors of a join that repeats them are kept (_Factors).  The blocks near
the floor, the start and the target are stretches of one block each, with their own moves;
a block of its own is solved by a sparse LU of its moves.

The same joins solve two systems: x = Q x + r for the values of every state (the chance,
the change of balance, the results still read) and its transpose y = Q^T y + e_start for
the expected visits from the start, whose values at the ends are the probabilities of
ending there.  A node of the joins keeps its seam's solution, so the values of any block
come from walking down from the whole chain to it (a matrix-vector product per level).

Its length: this file is one algorithm read in one pass (the levels and blocks, the leaves, the
joins by doubling, the ends and the walk of `at`), and each step works on the blocks' numbering
that the ones before it set up; split apart, a reader would hold that numbering across files.
"""

from __future__ import annotations

import contextlib
import dataclasses
import threading
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any

import numpy as np


class _BlasLimit:
    """BLAS's thread count is the process's: the first solve that starts limits it, the last
    that ends gives it back, whichever threads they run in."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.users = 0
        self.limit: Any = None

    def enter(self) -> None:
        with self.lock:
            if self.users == 0:
                # the limit holds for the libraries loaded when it is set: scipy's BLAS (its
                # dense LU, SuperLU's kernels) is loaded first, or it keeps a thread per core
                # (a seam's LU of 510 states took 4.7 s instead of 4 ms on a busy machine)
                import scipy.linalg
                import scipy.sparse.linalg  # noqa: F401

                try:
                    from threadpoolctl import threadpool_limits  # type: ignore[import-untyped,unused-ignore]
                except ImportError:  # without it, BLAS keeps its own threads
                    self.limit = None
                else:
                    self.limit = threadpool_limits(1, user_api="blas")
            self.users += 1

    def leave(self) -> None:
        with self.lock:
            self.users -= 1
            if self.users == 0 and self.limit is not None:
                self.limit.restore_original_limits()
                self.limit = None


_BLAS = _BlasLimit()


@contextlib.contextmanager
def one_blas_thread() -> Iterator[None]:
    """The joins' products are small (a few hundred rows): on a busy machine one BLAS thread
    runs them 10-100 times faster than a pool of them fighting for the cores."""
    _BLAS.enter()
    try:
        yield
    finally:
        _BLAS.leave()


# The values' columns: the probabilities of the four ends, the change of balance in cents,
# the results still read, a stop in the interior, a stop by the room test (the rest of the
# stops are the table's limit's); END0 on: one per balance of an end.
WON, LOST, TIED, LIMIT, CHANGE, SPINS, INTERIOR, ROOM, END0 = range(9)

# The kinds of a state.
READING, STOPPED, BELOW, ABOVE = 0, 1, 2, 3


@dataclass
class PlayMoves:
    """What the strip needs from the play: its phases' moves and where its limits lie."""

    phases: int
    tested: np.ndarray  # per phase: the stop tests are made
    over: np.ndarray  # per phase: the play stops (a stake above the limit, or no room ever)
    total: np.ndarray  # per phase: cents staked
    events: list[tuple[float, np.ndarray, np.ndarray]]  # probability, grid steps moved, next phase
    levels: int  # balances in play: 0 .. levels - 1 (grid steps above the lowest)
    floor_stops: Callable[[np.ndarray], np.ndarray]  # balances (levels x phases): the room test stops the cycle
    room_levels: int  # above these balances the room test never stops a cycle
    grid: int  # cents per grid step
    start_phase: int  # the phase at the top of the first cycle
    wait_moves: list[np.ndarray] = field(default_factory=list)  # per event, per phase: the move starts a wait
    wait_results: float = 0.0  # the mean results of a wait (read in no phase of the strip)
    # Per phase: grid steps added to a balance to give its level (the stakes lost in the
    # sides' current runs), so that a spin lost on every side keeps the level.
    potential: np.ndarray | None = None
    # Below these balances a stop of a phase with a stake above the limit may be the room
    # test's (it is made first): those blocks are the floor's, with stops of their own causes.
    cause_levels: int = 0

    def pot(self) -> np.ndarray:
        return np.zeros(self.phases, dtype=np.int64) if self.potential is None else self.potential

    def level_events(self) -> list[tuple[float, np.ndarray, np.ndarray]]:
        """The events' moves in levels."""
        pot = self.pot()
        return [(p, dt + pot[nxt] - pot, nxt) for p, dt, nxt in self.events]


def moving_phases(play: PlayMoves) -> np.ndarray:
    """The phases whose cycle reads a result somewhere inside the limits."""
    return np.asarray(~(play.tested & play.over))


def block_width(play: PlayMoves) -> int:
    """The largest move of one spin, in levels."""
    moving = moving_phases(play)
    if not moving.any():
        return 1
    return max([1] + [int(np.abs(dt[moving]).max()) for _, dt, _ in play.level_events()])


def seam_sizes(play: PlayMoves) -> tuple[int, int]:
    """The states of a block that the blocks beside it move into: (down, up)."""
    down = np.zeros(play.phases, dtype=np.int64)
    up = np.zeros(play.phases, dtype=np.int64)
    moving = moving_phases(play)
    for _, dt, nxt in play.level_events():
        d, t = dt[moving], nxt[moving]
        np.maximum.at(down, t[d < 0], -d[d < 0])
        np.maximum.at(up, t[d > 0], d[d > 0])
    return int(down.sum()), int(up.sum())


@dataclass
class LeafSolution:
    """Every state of a block: `seams` (states x (down + up)) from the seam states beside it,
    `own` from the right-hand sides' columns `used` (the others are 0 in the block)."""

    seams: np.ndarray
    own: np.ndarray
    used: np.ndarray


@dataclass
class Node:
    """A stretch of `n` blocks and what its outer blocks' seam states are (see the module's
    docstring); a stretch of one block keeps its whole solution (`full`: every state of the
    block from x_left[down], x_right[up] and the right-hand sides)."""

    n: int
    p11: np.ndarray
    p12: Matrix  # the transmissions (out at the far end): of rank 1 in a long stretch
    p21: Matrix
    p22: np.ndarray
    c1: np.ndarray
    c2: np.ndarray
    left: Node | None = None
    right: Node | None = None
    seam: tuple[Matrix, ...] = ()  # x_a = Ma xl + Na xr + ca, x_b = Mb xl + Nb xr + cb
    sums: dict[str, np.ndarray] = field(default_factory=dict)
    uniform: bool = False  # made of interior blocks only
    ends: slice | None = None  # the columns of c that are probabilities of ends
    full: LeafSolution | None = None
    live: np.ndarray | None = None  # the columns of c1 and c2 that may be other than 0 (None: all)


class Strip:
    """The blocks of one play's chain, from the block under the floor (-1) to the one over
    the target (`blocks`), by level."""

    def __init__(self, play: PlayMoves, width: int, start_level: int) -> None:
        self.play = play
        self.width = width
        self.m = width * play.phases
        self.pot = play.pot()
        self.moves = play.level_events()
        top = play.levels + int(self.pot.max())  # at and above this level every state is above the target
        self.blocks = -(-top // width)  # real blocks 0 .. blocks - 1
        self.start_level = start_level  # the start's balance
        self.start_u = start_level + int(self.pot[play.start_phase])  # the start state's level
        moving = moving_phases(play)
        self.real_up = max([0] + [int(dt[moving].max()) for _, dt, _ in play.events if moving.any()])
        self._cache: dict[int, tuple[object, object, object, np.ndarray]] = {}
        self.waits = np.zeros(play.phases)  # per phase of the play: results read before the stretches' phase
        self.phase_map = np.arange(play.phases)  # per phase of the play: the stretches' phase

    def balances(self, k: int) -> np.ndarray:
        """The balance (grid steps above the lowest) of each state of block k (level-major)."""
        u = k * self.width + np.arange(self.width)
        return np.asarray((u[:, None] - self.pot[None, :]).ravel())

    def kinds(self, k: int) -> np.ndarray:
        """The kind of each state of block k (level-major)."""
        play, w = self.play, self.width
        b = self.balances(k).reshape(w, play.phases)
        kind = np.full((w, play.phases), READING, dtype=np.int8)
        kind[:] = np.where(play.tested & play.over, STOPPED, READING)[None, :]
        room = (b >= 0) & (b < play.levels) & (b < play.room_levels)
        if room.any():
            kind[room] = np.where(play.floor_stops(np.where(room, b, 0))[room], STOPPED, kind[room])
        kind[b < 0] = BELOW
        kind[b >= play.levels] = ABOVE
        return kind.ravel()

    def matrices(self, k: int) -> tuple[Any, Any, Any, np.ndarray]:
        """L, D, U of block k (moves into blocks k-1, k, k+1; sparse) and the kinds of its
        states."""
        if k in self._cache:
            return self._cache[k]
        from scipy.sparse import csr_matrix

        play, w, m = self.play, self.width, self.m
        kind = self.kinds(k)
        src = np.flatnonzero(kind == READING)
        i, phi = np.divmod(src, play.phases)
        # per block below, this one and above: the rows, columns and probabilities of its moves
        rows: list[list[np.ndarray]] = [[], [], []]
        cols: list[list[np.ndarray]] = [[], [], []]
        probs: list[list[np.ndarray]] = [[], [], []]
        for p, dt, nxt in self.moves:
            j = i + dt[phi]
            blk = j // w  # -1, 0 or 1: the width spans every move
            dst = (j - blk * w) * play.phases + nxt[phi]
            for b in range(3):
                sel = blk == b - 1
                rows[b].append(src[sel])
                cols[b].append(dst[sel])
                probs[b].append(np.full(int(sel.sum()), p))
        mats = [
            csr_matrix((np.concatenate(probs[b]), (np.concatenate(rows[b]), np.concatenate(cols[b]))), shape=(m, m))
            for b in range(3)
        ]
        result = (mats[0], mats[1], mats[2], kind)
        if len(self._cache) < 64:
            self._cache[k] = result
        return result


def _one_minus(x: Any, deficit: np.ndarray | None) -> Any:
    """I - X for a substochastic X whose rows miss `deficit` of 1 (the probability of leaving
    or ending): its diagonal is then the sum of what row i loses, not 1 - X_ii, which
    loses the digits of a return probability near 1.  X dense or sparse."""
    m = x.shape[0]
    if not isinstance(x, np.ndarray):
        from scipy.sparse import diags, identity

        if deficit is None:
            return (identity(m, format="csc") - x).tocsc()
        diag = x.diagonal()
        off = x - diags(diag)
        return (diags(deficit + np.asarray(off.sum(axis=1)).ravel()) - off).tocsc()
    if deficit is None:
        return np.asarray(np.eye(m) - x)
    a = -x
    a[np.diag_indices(m)] = deficit + (x.sum(axis=1) - np.diag(x))
    return a


def _solve_by_columns(lu: Any, rhs: np.ndarray, chunk: int = 32) -> np.ndarray:
    """lu.solve over a few right-hand sides at a time: SuperLU's solve of hundreds at once
    runs out of the caches (about 1.7 times as long, measured on blocks of 3,400 states)."""
    x = np.empty(rhs.shape, order="F")
    for j in range(0, rhs.shape[1], chunk):
        x[:, j : j + chunk] = lu.solve(np.asfortranarray(rhs[:, j : j + chunk]))
    return x


def _leaf(
    l_: Any,
    d: Any,
    u: Any,
    r: np.ndarray,
    used: np.ndarray,
    seams: tuple[np.ndarray, np.ndarray],
    weights: dict[str, np.ndarray] | None,
    ended: np.ndarray | None = None,
    ends: slice | None = None,
) -> Node:
    """A stretch of one block: x = (I - D)^-1 (L x_left + U x_right + r), x_left read at the
    seam states `down`, x_right at `up` (seams = (down, up)); `used` the columns of r that
    are not 0, the only ones solved for.  Where the rows of D are probabilities, `ended`
    marks the ends (their rows are empty) and `ends` the columns of r that are probabilities
    of ends."""
    from scipy.sparse.linalg import splu

    down, up = seams
    nl, nr = down.size, up.size
    deficit = None
    if ended is not None:
        deficit = np.asarray(l_.sum(axis=1)).ravel() + np.asarray(u.sum(axis=1)).ravel() + ended
    rhs = np.hstack([l_[:, down].toarray(), u[:, up].toarray(), r[:, used]])
    a = _one_minus(d, deficit)
    if d.nnz == 0:  # no move inside the block: I - D is diagonal
        x = rhs / a.diagonal()[:, None]
    else:
        x = _solve_by_columns(splu(a), rhs)
    seam_x, own = x[:, : nl + nr], x[:, nl + nr :]

    def rows(at: np.ndarray) -> np.ndarray:
        c = np.zeros((at.size, r.shape[1]))
        c[:, used] = own[at]
        return c

    node = Node(
        1,
        seam_x[up, :nl],
        seam_x[up, nl:],
        seam_x[down, :nl],
        seam_x[down, nl:],
        rows(up),
        rows(down),
        ends=ends,
        full=LeafSolution(seam_x, own, used),
        live=used,
    )
    if weights is not None:
        # sum over the block of w . x = x_left . (pl^T w) + x_right . (pu^T w) + c^T w
        for name, wv in weights.items():
            c = np.zeros((r.shape[1],) + wv.shape[1:])
            c[used] = own.T @ wv
            node.sums[name] = np.concatenate([seam_x.T @ wv, c])
        for name in list(weights):
            node.sums["pos " + name] = np.zeros_like(node.sums[name])
    return node


class Rank1:
    """A matrix of rank 1, u v^T: a long stretch's transmissions (P12, P21) are that, within
    the rounding of their entries, and their products with it stay so (a vector's work
    instead of a matrix's).  Products with an array give arrays (the walks' and sums' use)."""

    __array_ufunc__ = None  # an array @ Rank1 defers to __rmatmul__

    def __init__(self, u: np.ndarray, v: np.ndarray) -> None:
        self.u, self.v = u, v

    @property
    def shape(self) -> tuple[int, int]:
        return self.u.size, self.v.size

    @property
    def T(self) -> Rank1:
        return Rank1(self.v, self.u)

    def dense(self) -> np.ndarray:
        return np.outer(self.u, self.v)

    def row_sums(self) -> np.ndarray:
        return np.asarray(self.u * self.v.sum())

    def __matmul__(self, x: np.ndarray) -> np.ndarray:
        if x.ndim == 1:
            return np.asarray(self.u * (self.v @ x))
        return np.outer(self.u, self.v @ x)

    def __rmatmul__(self, x: np.ndarray) -> np.ndarray:
        return np.outer(x @ self.u, self.v)


Matrix = np.ndarray | Rank1

# The transmissions are kept as rank 1 where u v^T is within this share of their largest entry
# everywhere: with the rows' sums exact, the shares then sum to 100 within about 1e-13 (at
# 1e-8 they drift by 1e-8).
RANK1_TOLERANCE = 1e-14


def _rank1(p: Matrix) -> Matrix:
    """p as u v^T if that is within RANK1_TOLERANCE of it (checked entry by entry), else p: v
    is the row of the largest sum and u the rows' sums over v's, so that the rows' sums, from
    which the joins' deficits are summed, are p's own."""
    if isinstance(p, Rank1) or min(p.shape) < 2:
        return p
    rows = p.sum(axis=1)
    top = int(np.argmax(np.abs(rows)))
    v = p[top].copy()
    total = v.sum()
    scale = np.abs(p).max()
    if not (total != 0 and scale > 0):
        return p
    u = rows / total
    if np.abs(p - np.outer(u, v)).max() > RANK1_TOLERANCE * scale:
        return p
    return Rank1(u, v)


def _mm(x: Matrix, y: Matrix) -> Matrix:
    """x @ y, of rank 1 where either is."""
    if isinstance(x, Rank1):
        return Rank1(x.u * (x.v @ y.u), y.v) if isinstance(y, Rank1) else Rank1(x.u, y.T @ x.v)
    if isinstance(y, Rank1):
        return Rank1(x @ y.u, y.v)
    return np.asarray(x @ y)


def _dense(x: Matrix) -> np.ndarray:
    return x.dense() if isinstance(x, Rank1) else x


def _add(x: Matrix, y: Matrix) -> Matrix:
    """x + y, of rank 1 where both are, with the same v."""
    if isinstance(x, Rank1) and isinstance(y, Rank1) and x.v is y.v:
        return Rank1(x.u + y.u, x.v)
    return np.asarray(_dense(x) + _dense(y))


def _rows(x: Matrix) -> np.ndarray:
    return x.row_sums() if isinstance(x, Rank1) else np.asarray(x.sum(axis=1))


class _Factors:
    """The LU factors of the seams' matrices that the joins solved, the latest few: once a run
    of equal blocks is long enough that its reflections repeat bit for bit (256-512 blocks),
    every doubling beyond, and the runs made of those doublings, solve the same seam."""

    KEPT = 4
    # The deficits of a repeated seam still move in their last bits (they are summed from the
    # transmissions, which go on changing): within this share of each, the factors kept are
    # used, with one step of refinement by the difference (I - x y differs in its diagonal only).
    SAME_DEFICIT = 1e-13

    def __init__(self) -> None:
        self.items: list[tuple[np.ndarray, np.ndarray, np.ndarray | None, Any]] = []

    def factor(self, x: np.ndarray, y: np.ndarray, deficit: np.ndarray | None) -> tuple[Any, np.ndarray | None]:
        """The factors of I - x y, its diagonal from `deficit` (see _one_minus), and where they
        are those of a diagonal that differs from it, the difference (new less factored)."""
        from scipy.linalg import lu_factor

        for fx, fy, fd, lu in self.items:
            if fx is not x or fy is not y or (fd is None) != (deficit is None):
                continue
            if fd is None or deficit is None:
                return lu, None
            delta = deficit - fd
            if np.all(np.abs(delta) <= self.SAME_DEFICIT * np.abs(deficit)):
                return lu, delta if delta.any() else None
        seam = _one_minus(x @ y, deficit)
        # an empty seam has nothing to factor (LAPACK's getrf refuses it under scipy before 1.12)
        lu = lu_factor(seam, check_finite=False) if seam.size else None
        if self.KEPT:
            self.items = (self.items + [(x, y, deficit, lu)])[-self.KEPT :]
        return lu, None


def _solve(factored: tuple[Any, np.ndarray | None], parts: list[Matrix]) -> list[Matrix]:
    """Each of `parts` solved with the factors (one call): a matrix of rank 1 as its u.  With a
    diagonal that differs by delta from the factored one's, (F + diag delta) x = r is refined
    once from F x0 = r: x = x0 - F^-1 (delta x0), within (delta / deficit)^2 of the solution."""
    from scipy.linalg import lu_solve

    lu, delta = factored
    columns = [p.u[:, None] if isinstance(p, Rank1) else p for p in parts]
    if lu is None:  # an empty seam: its solutions have no rows
        x = np.zeros_like(np.hstack(columns))
    else:
        x = lu_solve(lu, np.hstack(columns), check_finite=False)
    if delta is not None and lu is not None:
        x -= lu_solve(lu, delta[:, None] * x, check_finite=False)
    solved: list[Matrix] = []
    at = 0
    for p, c in zip(parts, columns):
        solved.append(Rank1(x[:, at], p.v) if isinstance(p, Rank1) else x[:, at : at + c.shape[1]])
        at += c.shape[1]
    return solved


def join(a: Node, b: Node, factors: _Factors | None = None) -> Node:
    """The stretch of `a` followed by `b`.

    The seam's states x_a (a's last block, down) and x_b (b's first block, up) are
    x_a = A21 xl + A22 x_b + a2 and x_b = B11 x_a + B12 xr + b1: the narrower of the two is
    solved for, (I - A22 B11) x_a = A21 xl + A22 B12 xr + A22 b1 + a2 or
    (I - B11 A22) x_b = B11 A21 xl + B12 xr + B11 a2 + b1, and the other follows from it (the
    same solve as the wider one's, by Woodbury's identity, at the narrower one's cost)."""
    nl, nr, ends = a.p21.shape[0], a.p12.shape[1], a.ends
    factors = _Factors() if factors is None else factors
    # the right-hand sides' products only over the columns that either side may hold (a run
    # of the interior's blocks holds a few of the many columns of ends by the floor)
    live = None if a.live is None or b.live is None else np.union1d(a.live, b.live)
    cols = slice(None) if live is None else live
    # a row of A22 B11 misses what leaves A below, ends in A, or passes into B and leaves it
    # above or ends there (and a row of B11 A22 the same from B's side)
    a_out = _rows(a.p21) + (0.0 if ends is None else a.c2[:, ends].sum(axis=1))
    b_out = _rows(b.p12) + (0.0 if ends is None else b.c1[:, ends].sum(axis=1))
    ca: Matrix
    cb: Matrix
    if nr < nl:
        lu = factors.factor(b.p11, a.p22, None if ends is None else b_out + b.p11 @ a_out)
        mb, nb, cb = _solve(lu, [_mm(b.p11, a.p21), b.p12, b.p11 @ a.c2[:, cols] + b.c1[:, cols]])
        ma, na = _add(a.p21, _mm(a.p22, mb)), _mm(a.p22, nb)
        ca = np.asarray(a.p22 @ cb + a.c2[:, cols])
    else:
        lu = factors.factor(a.p22, b.p11, None if ends is None else a_out + a.p22 @ b_out)
        ma, na, ca = _solve(lu, [a.p21, _mm(a.p22, b.p12), a.p22 @ b.c1[:, cols] + a.c2[:, cols]])
        mb, nb = _mm(b.p11, ma), _add(_mm(b.p11, na), b.p12)
        cb = np.asarray(b.p11 @ ca + b.c1[:, cols])
    assert isinstance(ca, np.ndarray) and isinstance(cb, np.ndarray)
    width = a.c2.shape[1]
    # A reflection that the join leaves as it was, bit for bit, is kept as the same array: the
    # joins beyond then find the seam's factors kept (_Factors).
    p11, p22 = a.p11 + _dense(_mm(a.p12, mb)), _dense(_mm(b.p21, na)) + b.p22
    node = Node(
        a.n + b.n,
        a.p11 if np.array_equal(p11, a.p11) else p11,
        _rank1(_mm(a.p12, nb)),
        _rank1(_mm(b.p21, ma)),
        b.p22 if np.array_equal(p22, b.p22) else p22,
        _widen(a.c1[:, cols] + a.p12 @ cb, live, width),
        _widen(b.c2[:, cols] + b.p21 @ ca, live, width),
        a,
        b,
        (ma, na, _widen(ca, live, width), mb, nb, _widen(cb, live, width)),
        ends=ends,
        live=live,
    )
    for name in a.sums:
        sa, sb = _split(a.sums[name], nl, nr), _split(b.sums[name], nl, nr)
        if name.startswith("pos "):
            plain = _split(b.sums[name[4:]], nl, nr)
            sb = (sb[0] + a.n * plain[0], sb[1] + a.n * plain[1], sb[2] + a.n * plain[2])
        node.sums[name] = _joined_sum(sa, sb, node.seam)
    return node


def _widen(x: np.ndarray, live: np.ndarray | None, columns: int) -> np.ndarray:
    """x, which holds the columns `live`, as all `columns` (0 in the others)."""
    if live is None:
        return x
    wide = np.zeros((x.shape[0], columns))
    wide[:, live] = x
    return wide


def _split(s: np.ndarray, nl: int, nr: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    return s[:nl], s[nl : nl + nr], s[nl + nr :]


def _joined_sum(sa: tuple[np.ndarray, ...], sb: tuple[np.ndarray, ...], seam: tuple[Matrix, ...]) -> np.ndarray:
    ma, na, ca, mb, nb, cb = seam
    alpha = sa[0] + mb.T @ sa[1] + ma.T @ sb[0]
    beta = nb.T @ sa[1] + na.T @ sb[0] + sb[1]
    gamma = sa[2] + cb.T @ sa[1] + ca.T @ sb[0] + sb[2]
    return np.concatenate([alpha, beta, gamma])


def power_nodes(unit: Node, n: int, factors: _Factors | None = None) -> list[Node]:
    """unit joined with itself: stretches of 1, 2, 4, ... up to n blocks."""
    unit.uniform = True
    nodes = [unit]
    while 2 * nodes[-1].n <= n:
        nodes.append(join(nodes[-1], nodes[-1], factors))
        nodes[-1].uniform = True
    return nodes


def run_of(powers: list[Node], n: int, factors: _Factors | None = None) -> Node:
    """A stretch of n equal blocks from the powers of its unit."""
    parts = [p for p in reversed(powers) if n & p.n]
    node = parts[0]
    for p in parts[1:]:
        node = join(node, p, factors)
        node.uniform = True
    return node


def block_values(node: Node, xl: np.ndarray, xr: np.ndarray, k: int) -> np.ndarray:
    """The values of block k (counted from the node's first block) given the blocks outside."""
    while node.left is not None and node.right is not None:
        ma, na, ca, mb, nb, cb = node.seam
        left, right = node.left, node.right
        if k < left.n:
            xr, node = mb @ xl + nb @ xr + cb, left
        else:
            xl, node, k = ma @ xl + na @ xr + ca, right, k - left.n
    return leaf_values(node, xl, xr)


def leaf_values(node: Node, xl: np.ndarray, xr: np.ndarray) -> np.ndarray:
    """Every state of a stretch of one block, given the seam states beside it."""
    full = node.full
    assert full is not None
    nl = xl.shape[0]
    x = full.seams[:, :nl] @ xl + full.seams[:, nl:] @ xr
    x[:, full.used] += full.own
    return np.asarray(x)


def node_sums(node: Node, xl: np.ndarray, xr: np.ndarray, name: str) -> np.ndarray:
    nl, nr = xl.shape[0], xr.shape[0]
    s = node.sums[name]
    return np.asarray(xl.T @ s[:nl] + xr.T @ s[nl : nl + nr] + s[nl + nr :])


# --- The two systems over a strip ------------------------------------------------------------
def special_blocks(strip: Strip, transposed: bool, own: frozenset[int]) -> set[int]:
    """The blocks with moves of their own: the interior's blocks are k_lo .. k_hi - 1; the
    transposed system's rows of a block hold its neighbours' moves, so there the blocks
    beside the others are their own too."""
    last, w = strip.blocks, strip.width
    play = strip.play
    # a regular block's states are all above the room test's balances and below the target,
    # and its moves stay inside the limits (the values count the results of a wait that a
    # move inside them starts)
    k_lo = -(-(max(play.room_levels, play.cause_levels) + int(strip.pot.max())) // w)
    margin = strip.real_up if play.wait_moves else 0
    k_hi = max(k_lo, (play.levels - margin) // w - 1)
    special = {-1, last} | set(range(-1, min(k_lo, last))) | set(range(max(k_hi, 0), last + 1))
    special |= set(own) | {strip.start_u // w}
    if transposed:
        special |= {k + d for k in special for d in (-1, 1)}
    return {k for k in special if -1 <= k <= last}


def _system_nodes(
    strip: Strip,
    transposed: bool,
    rhs_of: Callable[[int, np.ndarray], np.ndarray],
    weights_of: Callable[[np.ndarray], dict[str, np.ndarray]] | None,
    ends: slice | None = None,
    own: frozenset[int] = frozenset(),
) -> tuple[Node, tuple[np.ndarray, np.ndarray]]:
    """The whole strip (blocks -1 .. blocks) joined into one node, and its seam states
    (down, up); the blocks `own` have their own right-hand sides."""
    from scipy.sparse import csr_matrix

    last = strip.blocks
    special = special_blocks(strip, transposed, own)
    empty = csr_matrix((strip.m, strip.m))

    def mats(k: int) -> tuple[Any, Any, Any, np.ndarray]:
        l_, d, u, kind = strip.matrices(k)
        if not transposed:
            return l_, d, u, kind
        below = strip.matrices(k - 1)[2].T.tocsr() if k - 1 >= -1 else empty
        above = strip.matrices(k + 1)[0].T.tocsr() if k + 1 <= last else empty
        return below, d.T.tocsr(), above, kind

    # The blocks that are solved on their own: the special ones and the interior's unit.
    layout: list[tuple[int, int]] = []  # (interior blocks before it, special block)
    previous = -2
    for k in sorted(special):
        layout.append((k - previous - 1, k))
        previous = k
    unit_k = next((k - n for n, k in layout if n > 0), None)
    solved = sorted(special | ({unit_k} if unit_k is not None else set()))
    # The seam states: every state that a block's moves reach in the block below or above.
    down_set = np.zeros(strip.m, dtype=bool)
    up_set = np.zeros(strip.m, dtype=bool)
    for k in solved:
        l_, _, u, _ = mats(k)
        down_set[l_.indices] = True
        up_set[u.indices] = True
    seams = (np.flatnonzero(down_set), np.flatnonzero(up_set))

    # A block whose states are of the same kinds as one solved before (and, in the transposed
    # system, its neighbours' too: their moves are its rows), with the same right-hand
    # sides, has the same solution.
    solutions: dict[bytes, Node] = {}

    def leaf(k: int) -> Node:
        l_, d, u, kind = mats(k)
        r = rhs_of(k, kind)
        around = (k - 1, k, k + 1) if transposed else (k,)
        used = np.flatnonzero(np.any(r != 0, axis=0))  # the columns that are not 0, by value
        key = b"".join(strip.kinds(j).tobytes() for j in around) + used.tobytes() + r[:, used].tobytes()
        if key in solutions:
            return dataclasses.replace(solutions[key], uniform=False)
        if ends is None:
            node = _leaf(l_, d, u, r, used, seams, weights_of(kind) if weights_of else None)
        else:
            node = _leaf(l_, d, u, r, used, seams, None, (kind != READING).astype(np.float64), ends)
        solutions[key] = dataclasses.replace(node)
        return node

    pieces: list[Node] = []
    unit: Node | None = None
    powers: list[Node] = []
    factors = _Factors()
    for n, k in layout:
        if n > 0:
            if unit is None:
                assert unit_k is not None
                unit = leaf(unit_k)
            if not powers or powers[-1].n * 2 <= n:
                powers = power_nodes(unit, n, factors)
            pieces.append(run_of(powers, n, factors))
        pieces.append(leaf(k))
    root = pieces[0]
    for p in pieces[1:]:
        root = join(root, p, factors)
    return root, seams


@dataclass
class Ends:
    """The probabilities of the play's ends from the start, by level (exact) and, where the
    levels with ends are too many, by bin (mass, mean level)."""

    exact: dict[int, float]
    bins: list[tuple[float, float]]


def ends_from_start(strip: Strip, counted: Values, max_balances: int = 10_000) -> Ends:
    """Solve y = Q^T y + e_start and read the probability of every end from it, but for
    the ends in the blocks whose ends `counted` lists one by one (its special blocks)."""
    m, w, phases = strip.m, strip.width, strip.play.phases
    start_block, start_i = divmod(strip.start_u, w)
    # a state's balance less its block's first level (the same in every block)
    level_in_block = strip.balances(0).astype(np.float64)

    def rhs_of(k: int, kind: np.ndarray) -> np.ndarray:
        r = np.zeros((m, 1))
        if k == start_block:
            r[start_i * phases + strip.play.start_phase, 0] = 1.0
        return r

    def weights_of(kind: np.ndarray) -> dict[str, np.ndarray]:
        stop = (kind == STOPPED).astype(np.float64)
        return {"stop": stop, "stop_i": stop * level_in_block}

    root, (down, up) = _system_nodes(strip, True, rhs_of, weights_of, own=counted.own)
    exact: dict[int, float] = {}
    bins: list[tuple[float, float]] = []

    # Walk down the joins: the blocks with moves of their own are read exactly; the runs of
    # the interior's blocks are split, the largest first, while the balances that they would
    # list (a block's width, or 1 for a bin) fit in max_balances; what is left whole is a bin.
    Item = tuple[Node, np.ndarray, np.ndarray, int]
    runs: list[tuple[float, Item]] = []  # (mass, run) of the interior
    blocks: list[Item] = []

    def children(item: Item) -> list[Item]:
        node, xl, xr, first = item
        assert node.left is not None and node.right is not None
        ma, na, ca, mb, nb, cb = node.seam
        xa, xb = ma @ xl + na @ xr + ca, mb @ xl + nb @ xr + cb
        return [(node.left, xl, xb, first), (node.right, xa, xr, first + node.left.n)]

    def mass_of(item: Item) -> float:
        return float(node_sums(item[0], item[1], item[2], "stop")[0])

    stack: list[Item] = [(root, np.zeros((down.size, 1)), np.zeros((up.size, 1)), -1)]
    while stack:
        item = stack.pop()
        if item[0].uniform:
            if (mass := mass_of(item)) > 0.0:
                runs.append((mass, item))
        elif item[0].left is None:
            blocks.append(item)
        else:
            stack += children(item)
    cost = sum(1 if item[0].n > 1 else w for _, item in runs)
    budget = max_balances - w * len(blocks)
    while True:
        splittable = [k for k, (_, item) in enumerate(runs) if item[0].n > 1]
        if not splittable:
            break
        k = max(splittable, key=lambda j: runs[j][1][0].n)
        parts = children(runs[k][1])
        extra = sum(1 if part[0].n > 1 else w for part in parts) - 1
        if cost + extra > budget:
            break
        cost += extra
        masses = [mass_of(part) for part in parts]
        runs[k : k + 1] = [(m, part) for m, part in zip(masses, parts) if m > 0.0]
    for mass, item in runs:
        if item[0].n > 1:
            node, xl, xr, first = item
            level_sum = float(node_sums(node, xl, xr, "stop_i")[0]) + w * (
                first * mass + float(node_sums(node, xl, xr, "pos stop")[0])
            )
            bins.append((mass, level_sum / mass))
        else:
            blocks.append(item)
    for node, xl, xr, first in blocks:
        if first in counted.special:
            continue
        y = leaf_values(node, xl, xr)[:, 0]
        kind = strip.kinds(first)
        balance = strip.balances(first)
        for s in np.flatnonzero((kind != READING) & (y > 0)):
            level = int(balance[s])
            exact[level] = exact.get(level, 0.0) + float(y[s])
    return Ends(exact, bins)


def _keep_for_walks(root: Node) -> None:
    """Drop what no walk down from `root` reads (the summaries of joined stretches: their
    seams hold what the walk needs), about half of the memory."""
    seen: set[int] = set()
    stack = [root]
    empty = np.zeros((0, 0))
    while stack:
        node = stack.pop()
        if id(node) in seen or node.left is None or node.right is None:
            continue
        seen.add(id(node))
        node.p11 = node.p12 = node.p21 = node.p22 = empty
        node.c1 = node.c2 = empty
        stack += [node.left, node.right]


class Values:
    """The values of every state, block by block from the joins (the latest blocks asked
    are kept): the columns WON .. SPINS, then INTERIOR (the probability of a stop at the top
    of a cycle in the interior's blocks) and one column per balance of the other blocks at
    which the play can end (`end_levels`), the probability of ending there."""

    KEPT_BYTES = 64e6  # the blocks asked most recently are kept up to this many bytes (at least 4)

    def __init__(self, strip: Strip) -> None:
        self.strip = strip
        m, phases, w = strip.m, strip.play.phases, strip.width
        moved = np.zeros(phases)
        for p, dt, _ in strip.play.events:
            moved += p * dt * strip.play.grid
        # every block that holds a state at the starting balance: a stop there is a tie
        pot_max = int(strip.pot.max())
        own = frozenset(range(strip.start_level // w, (strip.start_level + pot_max) // w + 1))
        special = special_blocks(strip, False, own)
        self.own, self.special = own, special  # the blocks with ends of their own columns
        ended_balances: set[int] = set()
        for k in sorted(special):
            ended_balances.update(int(b) for b in strip.balances(k)[strip.kinds(k) != READING])
        self.end_levels: list[int] = sorted(ended_balances)
        column = {u: END0 + j for j, u in enumerate(self.end_levels)}
        self.columns = END0 + len(self.end_levels)

        def rhs_of(k: int, kind: np.ndarray) -> np.ndarray:
            r = np.zeros((m, self.columns))
            r[:, WON] = kind == ABOVE
            r[:, LOST] = kind == BELOW
            stopped = kind == STOPPED
            balance = strip.balances(k)
            phi = np.tile(np.arange(phases), w)
            if k in own:
                at_start = balance == strip.start_level
                r[:, TIED] = stopped & at_start
                stopped = stopped & ~at_start
            r[:, LIMIT] = stopped
            b = balance.reshape(w, phases)
            inside = (b >= 0) & (b < strip.play.levels)
            room = (inside & strip.play.floor_stops(np.where(inside, b, 0))).ravel()
            r[:, ROOM] = (kind == STOPPED) & room
            reading = kind == READING
            r[:, CHANGE] = np.where(reading, moved[phi], 0.0)
            r[:, SPINS] = reading
            for (p, dt, _), starts in zip(strip.play.events, strip.play.wait_moves):
                dest = balance + dt[phi]
                r[:, SPINS] += (
                    p * strip.play.wait_results * (reading & starts[phi] & (dest >= 0) & (dest < strip.play.levels))
                )
            if k in special:
                for s in np.flatnonzero(kind != READING):
                    r[s, column[int(balance[s])]] = 1.0
            else:
                r[:, INTERIOR] = stopped
            return r

        self.root, (down, up) = _system_nodes(strip, False, rhs_of, None, slice(WON, LIMIT + 1), own)
        self._zero = (np.zeros((down.size, self.columns)), np.zeros((up.size, self.columns)))
        _keep_for_walks(self.root)
        self._blocks: dict[int, np.ndarray] = {}

    def block(self, k: int) -> np.ndarray:
        """The values of block k, (m, columns)."""
        x = self._blocks.get(k)
        if x is None:
            x = block_values(self.root, *self._zero, k + 1)  # the root starts at block -1
            kept = max(4, int(self.KEPT_BYTES // (8 * self.strip.m * self.columns)))
            if len(self._blocks) >= kept:
                self._blocks.pop(next(iter(self._blocks)))
            self._blocks[k] = x
        return x

    def at(self, level: int, phase: int) -> np.ndarray:
        """The values of the state at balance `level` (grid steps above the lowest) in `phase`."""
        k, i = divmod(level + int(self.strip.pot[phase]), self.strip.width)
        x = self._blocks.get(k)
        if x is None:
            with one_blas_thread():
                x = self.block(k)
        return np.asarray(x[i * self.strip.play.phases + phase])
