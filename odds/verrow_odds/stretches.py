"""A play's chain solved by stretches of balances joined by repeated doubling.

The chain's states are (balance, phase); the balances are cut into blocks of `width`
consecutive grid steps, `width` at least the largest move of one spin, so that a spin moves
a state at most into the block below or above.  With the states of a block numbered
i * phases + phi, the chain's matrix Q is block tridiagonal: L (moves into the block
below), D (within the block), U (into the block above).  An end is a state of its own
whose row of Q is empty (below the floor, at or above the target, or stopped at the top of
a cycle), so every block has the same size, the block under the floor and the block over
the target included.

Away from the floor, the target and the start, every block has the same moves: the stop
tests at the top of a cycle there depend only on the phase.  A stretch of n blocks is
summed into what its two outer blocks are, given the two blocks just outside it:

    x_first = P11 x_left + P12 x_right + c1,    x_last = P21 x_left + P22 x_right + c2

and two stretches join into one by solving the two blocks at their seam (one m x m
inverse of probabilities, m = width * phases).  A stretch of 2**j equal blocks is the join
of two of 2**(j-1): log2 of its length joins.  The blocks near the floor, the start and
the target are stretches of one block each, with their own moves.

The same joins solve two systems: x = Q x + r for the values of every state (the chance,
the change of balance, the results still read) and its transpose y = Q^T y + e_start for
the expected visits from the start, whose values at the ends are the probabilities of
ending there.  A node of the joins keeps its seam's solution, so the values of any block
come from walking down from the whole chain to it (a matrix-vector product per level).
"""

from __future__ import annotations

import contextlib
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

import numpy as np


@contextlib.contextmanager
def one_blas_thread() -> Iterator[None]:
    """The joins' products are small (a few hundred rows): on a busy machine one BLAS thread
    runs them 10-100 times faster than a pool of them fighting for the cores."""
    try:
        from threadpoolctl import threadpool_limits  # type: ignore[import-untyped,unused-ignore]
    except ImportError:  # without it, BLAS keeps its own threads
        yield
        return
    with threadpool_limits(1, user_api="blas"):
        yield


# The values' columns: the probabilities of the four ends, the change of balance in cents,
# the results still read, a stop in the interior; END0 on: one per balance of an end.
WON, LOST, TIED, LIMIT, CHANGE, SPINS, INTERIOR, END0 = range(8)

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
    floor_stops: Callable[[np.ndarray], np.ndarray]  # levels x phases: the room test stops the cycle
    room_levels: int  # above these levels the room test never stops a cycle
    grid: int  # cents per grid step
    start_phase: int  # the phase at the top of the first cycle
    wait_moves: list[np.ndarray] = field(default_factory=list)  # per event, per phase: the move starts a wait
    wait_results: float = 0.0  # the mean results of a wait (read in no phase of the strip)


@dataclass
class Node:
    """A stretch of `n` blocks and what its outer blocks are (see the module's docstring)."""

    n: int
    p11: np.ndarray
    p12: np.ndarray
    p21: np.ndarray
    p22: np.ndarray
    c1: np.ndarray
    c2: np.ndarray
    left: Node | None = None
    right: Node | None = None
    seam: tuple[np.ndarray, ...] = ()  # x_a = Ma xl + Na xr + ca, x_b = Mb xl + Nb xr + cb
    sums: dict[str, np.ndarray] = field(default_factory=dict)
    uniform: bool = False  # made of interior blocks only
    ends: slice | None = None  # the columns of c that are probabilities of ends


class Strip:
    """The blocks of one play's chain, from the block under the floor (-1) to the one over
    the target (`blocks`)."""

    def __init__(self, play: PlayMoves, width: int, start_level: int) -> None:
        self.play = play
        self.width = width
        self.m = width * play.phases
        self.blocks = -(-play.levels // width)  # real blocks 0 .. blocks - 1
        self.start_level = start_level
        self._cache: dict[int, tuple[np.ndarray, ...]] = {}
        self.waits = np.zeros(play.phases)  # per phase of the play: results read before the stretches' phase
        self.phase_map = np.arange(play.phases)  # per phase of the play: the stretches' phase

    def kinds(self, k: int) -> np.ndarray:
        """The kind of each state of block k (level-major)."""
        play, w = self.play, self.width
        u = k * w + np.arange(w)
        kind = np.full((w, play.phases), READING, dtype=np.int8)
        kind[:] = np.where(play.tested & play.over, STOPPED, READING)[None, :]
        inside = (u >= 0) & (u < play.levels)
        room = inside & (u < play.room_levels)
        if room.any():
            kind[room] = np.where(play.floor_stops(u[room]), STOPPED, kind[room])
        kind[u < 0] = BELOW
        kind[u >= play.levels] = ABOVE
        return kind.ravel()

    def matrices(self, k: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """L, D, U of block k (moves into blocks k-1, k, k+1) and the kinds of its states."""
        if k in self._cache:
            return self._cache[k]  # type: ignore[return-value]
        play, w, m = self.play, self.width, self.m
        kind = self.kinds(k)
        mats = np.zeros((3, m, m))
        src = np.flatnonzero(kind == READING)
        i, phi = np.divmod(src, play.phases)
        for p, dt, nxt in play.events:
            j = i + dt[phi]
            blk = j // w  # -1, 0 or 1: the width spans every move
            dst = (j - blk * w) * play.phases + nxt[phi]
            np.add.at(mats, (blk + 1, src, dst), p)
        result = (mats[0], mats[1], mats[2], kind)
        if len(self._cache) < 64:
            self._cache[k] = result
        return result


def _one_minus(x: np.ndarray, deficit: np.ndarray | None) -> np.ndarray:
    """I - X for a substochastic X whose rows miss `deficit` of 1 (the probability of leaving
    or ending): its diagonal is then the sum of what row i loses, not 1 - X_ii, which
    loses the digits of a return probability near 1."""
    m = x.shape[0]
    if deficit is None:
        return np.asarray(np.eye(m) - x)
    a = -x
    a[np.diag_indices(m)] = deficit + (x.sum(axis=1) - np.diag(x))
    return a


def _leaf(
    l_: np.ndarray,
    d: np.ndarray,
    u: np.ndarray,
    r: np.ndarray,
    weights: dict[str, np.ndarray] | None,
    ended: np.ndarray | None = None,
    ends: slice | None = None,
) -> Node:
    """A stretch of one block: x = (I - D)^-1 (L x_left + U x_right + r).  Where the rows of
    D are probabilities, `ended` marks the ends (their rows are empty) and `ends` the
    columns of r that are probabilities of ends."""
    m = d.shape[0]
    deficit = None if ended is None else l_.sum(axis=1) + u.sum(axis=1) + ended
    inv = np.linalg.solve(_one_minus(d, deficit), np.hstack([l_, u, r]))
    pl, pu, c = inv[:, :m], inv[:, m : 2 * m], inv[:, 2 * m :]
    node = Node(1, pl, pu, pl, pu, c, c, ends=ends)
    if weights is not None:
        # sum over the block of w . x = x_left . (pl^T w) + x_right . (pu^T w) + c^T w
        for name, wv in weights.items():
            node.sums[name] = np.concatenate([pl.T @ wv, pu.T @ wv, c.T @ wv])
        for name in list(weights):
            node.sums["pos " + name] = np.zeros_like(node.sums[name])
    return node


def join(a: Node, b: Node) -> Node:
    """The stretch of `a` followed by `b`."""
    m, ends = a.p11.shape[0], a.ends
    # (I - A22 B11) x_a = A21 xl + A22 B12 xr + A22 b1 + a2; a row of A22 B11 misses what
    # leaves A below, ends in A, or passes into B and leaves it above or ends there.
    deficit = None
    if ends is not None:
        deficit = (
            a.p21.sum(axis=1) + a.c2[:, ends].sum(axis=1) + a.p22 @ (b.p12.sum(axis=1) + b.c1[:, ends].sum(axis=1))
        )
    lhs = _one_minus(a.p22 @ b.p11, deficit)
    rhs = np.hstack([a.p21, a.p22 @ b.p12, a.p22 @ b.c1 + a.c2])
    sol = np.linalg.solve(lhs, rhs)
    ma, na, ca = sol[:, :m], sol[:, m : 2 * m], sol[:, 2 * m :]
    mb, nb, cb = b.p11 @ ma, b.p11 @ na + b.p12, b.p11 @ ca + b.c1
    node = Node(
        a.n + b.n,
        a.p11 + a.p12 @ mb,
        a.p12 @ nb,
        b.p21 @ ma,
        b.p21 @ na + b.p22,
        a.c1 + a.p12 @ cb,
        b.c2 + b.p21 @ ca,
        a,
        b,
        (ma, na, ca, mb, nb, cb),
        ends=ends,
    )
    for name in a.sums:
        sa, sb = _split(a.sums[name], m), _split(b.sums[name], m)
        if name.startswith("pos "):
            plain = _split(b.sums[name[4:]], m)
            sb = (sb[0] + a.n * plain[0], sb[1] + a.n * plain[1], sb[2] + a.n * plain[2])
        node.sums[name] = _joined_sum(sa, sb, node.seam)
    return node


def _split(s: np.ndarray, m: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    return s[:m], s[m : 2 * m], s[2 * m :]


def _joined_sum(sa: tuple[np.ndarray, ...], sb: tuple[np.ndarray, ...], seam: tuple[np.ndarray, ...]) -> np.ndarray:
    ma, na, ca, mb, nb, cb = seam
    alpha = sa[0] + mb.T @ sa[1] + ma.T @ sb[0]
    beta = nb.T @ sa[1] + na.T @ sb[0] + sb[1]
    gamma = sa[2] + cb.T @ sa[1] + ca.T @ sb[0] + sb[2]
    return np.concatenate([alpha, beta, gamma])


def power_nodes(unit: Node, n: int) -> list[Node]:
    """unit joined with itself: stretches of 1, 2, 4, ... up to n blocks."""
    unit.uniform = True
    nodes = [unit]
    while 2 * nodes[-1].n <= n:
        nodes.append(join(nodes[-1], nodes[-1]))
        nodes[-1].uniform = True
    return nodes


def run_of(powers: list[Node], n: int) -> Node:
    """A stretch of n equal blocks from the powers of its unit."""
    parts = [p for p in reversed(powers) if n & p.n]
    node = parts[0]
    for p in parts[1:]:
        node = join(node, p)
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
    return np.asarray(node.p11 @ xl + node.p12 @ xr + node.c1)


def node_sums(node: Node, xl: np.ndarray, xr: np.ndarray, name: str) -> np.ndarray:
    m = xl.shape[0]
    s = node.sums[name]
    return np.asarray(xl.T @ s[:m] + xr.T @ s[m : 2 * m] + s[2 * m :])


# --- The two systems over a strip ------------------------------------------------------------
def special_blocks(strip: Strip, transposed: bool, own: frozenset[int]) -> set[int]:
    """The blocks with moves of their own: the interior's blocks are k_lo .. k_hi - 1; the
    transposed system's rows of a block hold its neighbours' moves, so there the blocks
    beside the others are their own too."""
    last = strip.blocks
    start_block = strip.start_level // strip.width
    k_lo = -(-strip.play.room_levels // strip.width)
    # (a regular block's moves stay inside the limits: the values count the results of a
    # wait that a move inside them starts)
    k_hi = max(k_lo, strip.play.levels // strip.width - 1)
    special = {-1, last} | set(range(-1, min(k_lo, last))) | set(range(max(k_hi, 0), last + 1))
    special |= set(own)
    if transposed:
        special |= {k_lo, k_hi - 1, start_block - 1, start_block, start_block + 1}
    return {k for k in special if -1 <= k <= last}


def _system_nodes(
    strip: Strip,
    transposed: bool,
    rhs_of: Callable[[int, np.ndarray], np.ndarray],
    weights_of: Callable[[np.ndarray], dict[str, np.ndarray]] | None,
    ends: slice | None = None,
    own: frozenset[int] = frozenset(),
) -> Node:
    """The whole strip (blocks -1 .. blocks) joined into one node; the blocks `own` have
    their own right-hand sides."""
    last = strip.blocks
    special = special_blocks(strip, transposed, own)

    def mats(k: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        l_, d, u, kind = strip.matrices(k)
        if not transposed:
            return l_, d, u, kind
        zero = np.zeros_like(d)
        below = strip.matrices(k - 1)[2].T if k - 1 >= -1 else zero
        above = strip.matrices(k + 1)[0].T if k + 1 <= last else zero
        return below, d.T, above, kind

    def leaf(k: int) -> Node:
        l_, d, u, kind = mats(k)
        if ends is None:
            return _leaf(l_, d, u, rhs_of(k, kind), weights_of(kind) if weights_of else None)
        return _leaf(l_, d, u, rhs_of(k, kind), None, (kind != READING).astype(np.float64), ends)

    pieces: list[Node] = []
    unit: Node | None = None
    powers: list[Node] = []
    previous = -2
    for k in sorted(special):
        n = k - previous - 1  # the interior's blocks between two of the others
        if n > 0:
            if unit is None:
                unit = leaf(previous + 1)
            if not powers or powers[-1].n * 2 <= n:
                powers = power_nodes(unit, n)
            pieces.append(run_of(powers, n))
        pieces.append(leaf(k))
        previous = k
    root = pieces[0]
    for p in pieces[1:]:
        root = join(root, p)
    return root


@dataclass
class Ends:
    """The probabilities of the play's ends from the start, by level (exact) and, where the
    levels with ends are too many, by bin (mass, mean level)."""

    exact: dict[int, float]
    bins: list[tuple[float, float]]


def ends_from_start(strip: Strip, exclude: set[int], max_balances: int = 10_000) -> Ends:
    """Solve y = Q^T y + e_start and read the probability of every end from it, but for
    the levels `exclude`."""
    m, w, phases = strip.m, strip.width, strip.play.phases
    start_block, start_i = divmod(strip.start_level, w)
    level_in_block = np.repeat(np.arange(w), phases).astype(np.float64)

    def rhs_of(k: int, kind: np.ndarray) -> np.ndarray:
        r = np.zeros((m, 1))
        if k == start_block:
            r[start_i * phases + strip.play.start_phase, 0] = 1.0
        return r

    def weights_of(kind: np.ndarray) -> dict[str, np.ndarray]:
        stop = (kind == STOPPED).astype(np.float64)
        return {"stop": stop, "stop_i": stop * level_in_block}

    root = _system_nodes(strip, True, rhs_of, weights_of)
    zero = np.zeros((m, 1))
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

    stack: list[Item] = [(root, zero, zero, -1)]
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
        y = (node.p11 @ xl + node.p12 @ xr + node.c1)[:, 0]
        kind = strip.kinds(first)
        for s in np.flatnonzero((kind != READING) & (y > 0)):
            level = first * w + int(s) // phases
            if level not in exclude:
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

    KEPT = 256

    def __init__(self, strip: Strip) -> None:
        self.strip = strip
        m, phases, w = strip.m, strip.play.phases, strip.width
        moved = np.zeros(phases)
        for p, dt, _ in strip.play.events:
            moved += p * dt * strip.play.grid
        start_block, start_i = divmod(strip.start_level, w)
        special = special_blocks(strip, False, frozenset({start_block}))
        self.end_levels: list[int] = []
        for k in sorted(special):
            ended = (strip.kinds(k) != READING).reshape(w, phases).any(axis=1)
            self.end_levels += [k * w + int(i) for i in np.flatnonzero(ended)]
        column = {u: END0 + j for j, u in enumerate(self.end_levels)}
        self.columns = END0 + len(self.end_levels)

        def rhs_of(k: int, kind: np.ndarray) -> np.ndarray:
            r = np.zeros((m, self.columns))
            r[:, WON] = kind == ABOVE
            r[:, LOST] = kind == BELOW
            stopped = kind == STOPPED
            if k == start_block:
                at_start = np.zeros(m, dtype=bool)
                at_start[start_i * phases : (start_i + 1) * phases] = True
                r[:, TIED] = stopped & at_start
                stopped = stopped & ~at_start
            r[:, LIMIT] = stopped
            reading = kind == READING
            r[:, CHANGE] = np.where(reading, np.tile(moved, w), 0.0)
            r[:, SPINS] = reading
            u = k * w + np.repeat(np.arange(w), phases)
            phi = np.tile(np.arange(phases), w)
            for (p, dt, _), starts in zip(strip.play.events, strip.play.wait_moves):
                dest = u + dt[phi]
                r[:, SPINS] += (
                    p * strip.play.wait_results * (reading & starts[phi] & (dest >= 0) & (dest < strip.play.levels))
                )
            if k in special:
                for i in range(w):
                    j = column.get(k * w + i)
                    if j is not None:
                        r[i * phases : (i + 1) * phases, j] = kind[i * phases : (i + 1) * phases] != READING
            else:
                r[:, INTERIOR] = stopped
            return r

        self.root = _system_nodes(strip, False, rhs_of, None, slice(WON, LIMIT + 1), frozenset({start_block}))
        _keep_for_walks(self.root)
        self._blocks: dict[int, np.ndarray] = {}

    def block(self, k: int) -> np.ndarray:
        """The values of block k, (m, columns)."""
        x = self._blocks.get(k)
        if x is None:
            zero = np.zeros((self.strip.m, self.columns))
            x = block_values(self.root, zero, zero, k + 1)  # the root starts at block -1
            if len(self._blocks) >= self.KEPT:
                self._blocks.pop(next(iter(self._blocks)))
            self._blocks[k] = x
        return x

    def at(self, level: int, phase: int) -> np.ndarray:
        k, i = divmod(level, self.strip.width)
        x = self._blocks.get(k)
        if x is None:
            with one_blas_thread():
                x = self.block(k)
        return np.asarray(x[i * self.strip.play.phases + phase])
