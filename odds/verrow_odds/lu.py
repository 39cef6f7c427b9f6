"""The sparse LU solve of a play's chain (scipy's SuperLU), the solver of the short chains:
(I - Q)^T y = e_start for the expected visits of each state reachable from the start, from
which follow the distribution of the final balance and the expected number of results read;
and (I - Q) x = r for the odds from every state.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from .chain import _Chain, _moves, _refuse_never_ending


def _reach(chain: _Chain) -> tuple[Any, np.ndarray, np.ndarray] | None:
    """The chain's moves, the number of each reading state (-1 for the others), and the
    reading states that the start reaches, by number, in order (kept on the chain: the bound's
    estimate and the solve share them); None where the start does not read."""
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import breadth_first_order

    if chain.reach is not None:
        return chain.reach  # type: ignore[no-any-return]
    mv = _moves(chain)
    chain.moves = mv
    reading, src_all, start_state = mv.reading, mv.src_all, mv.start_state
    if not reading[start_state]:
        return None
    # States by number: the reading states, in order.
    number = np.full(reading.size, -1, dtype=np.int64)
    number[src_all] = np.arange(src_all.size)
    n = src_all.size
    q_matrix = csr_matrix((mv.probs, (number[mv.rows], number[mv.cols])), shape=(n, n))
    reach = np.sort(breadth_first_order(q_matrix, int(number[start_state]), directed=True, return_predecessors=False))
    found = (mv, number, reach)
    chain.reach = found
    return found


def _visits_matrix(mv: Any, number: np.ndarray, reach: np.ndarray) -> tuple[Any, np.ndarray]:
    """(I - Q)^T over the reading states `reach` (by number, in order) in the columns that
    SuperLU factors, and each reading state's place in it by number (-1 outside `reach`): the
    solve of the visits and the measures of its factors' fill (bench/odds.py) take this one."""
    from scipy.sparse import coo_matrix

    m = reach.size
    keep = np.full(mv.src_all.size, -1, dtype=np.int64)
    keep[reach] = np.arange(m)
    rr, cc = keep[number[mv.rows]], keep[number[mv.cols]]
    sel = (rr >= 0) & (cc >= 0)
    diagonal = np.arange(m)
    a = coo_matrix(
        (
            np.concatenate([np.ones(m), -mv.probs[sel]]),
            (np.concatenate([diagonal, cc[sel]]), np.concatenate([diagonal, rr[sel]])),
        ),
        shape=(m, m),
    ).tocsc()
    return a, keep


# The columns of the factors whose entries _fill counts exactly: chosen in proportion to
# their bound, they give the entries and multiplications within 0.8-1.21x of SuperLU's on the
# chains measured (32 gave 0.6-1.7x).
_FILL_SAMPLES = 64


def _fill(chain: _Chain) -> tuple[float, float]:
    """Estimates of the entries of the factors of an LU of (I - Q)^T over the reachable states
    without pivoting (its columns are diagonally dominant), and of its multiplications (per
    column, L's entries below the diagonal times U's right of it).

    L has an entry (i, k), i > k, where the moves lead from state k through states before k to
    state i, and U an entry (k, j), j > k, where they lead from j through states before k to
    k.  So L's column k holds at most the states after k that a state at or before k moves to,
    and U's row k those that move to one (the bound, counted for every k from the first state
    that moves to or from each); a breadth-first search from k over the states before it within
    a band gives the exact entries (a detour further down reaches nothing more: the counts
    within one band and within the whole chain were the same).  _FILL_SAMPLES columns, chosen
    in proportion to their bound, give the exact share of the bound that the factors fill.  A
    steep progression fills a part of its band that its moves do not tell: most states move a
    few levels, a few move far."""
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import breadth_first_order

    found = _reach(chain)
    if found is None:
        return 0.0, 0.0
    mv, number, reach = found
    keep = np.full(number.size, -1, dtype=np.int64)
    keep[reach] = np.arange(reach.size)
    src, dst = keep[number[mv.rows]], keep[number[mv.cols]]
    sel = (src >= 0) & (dst >= 0) & (src != dst)
    src, dst = src[sel], dst[sel]
    m = reach.size
    forward = csr_matrix((np.ones(src.size), (src, dst)), shape=(m, m))  # state -> state
    backward = forward.T.tocsr()
    first_to, first_from = np.arange(m), np.arange(m)
    np.minimum.at(first_to, dst, src)  # the first state that moves to each state
    np.minimum.at(first_from, src, dst)  # the first state that each state moves to
    # per k, the states i > k whose first is at or before k: each counts at first[i], ..., i - 1
    bound_lower = np.cumsum(np.bincount(first_to, minlength=m) - 1).astype(np.float64)
    bound_upper = np.cumsum(np.bincount(first_from, minlength=m) - 1).astype(np.float64)
    bound_products, bound_entries = bound_lower * bound_upper, bound_lower + bound_upper
    weight = bound_products + bound_entries + 1.0
    if m <= _FILL_SAMPLES:
        samples = np.arange(m)
    else:  # each sample stands for an equal part of the weight
        total = np.cumsum(weight)
        samples = np.searchsorted(total, (np.arange(_FILL_SAMPLES) + 0.5) * total[-1] / _FILL_SAMPLES)
    lower, upper = np.zeros(samples.size), np.zeros(samples.size)
    for n, k in enumerate(int(k) for k in samples):
        low = max(0, k - chain.lu_band)
        for counts, moves in ((lower, forward), (upper, backward)):
            # the states before k (within the band) that paths from k reach, and the states after k one step on
            window: Any = moves[low : k + 1][:, low : k + 1]
            seen = breadth_first_order(window, k - low, directed=True, return_predecessors=False)
            after = moves[seen + low].indices
            counts[n] = np.unique(after[after > k]).size

    def share(exact: np.ndarray, bound: np.ndarray) -> float:
        # the samples' exact counts over their bounds, each weighed by the part it stands for
        w = weight[samples]
        bounded = float(np.sum(bound[samples] / w))
        return float(np.sum(exact / w)) / bounded if bounded > 0 else 0.0

    entries = m + float(bound_entries.sum()) * share(lower + upper, bound_entries)
    return entries, float(bound_products.sum()) * share(lower * upper, bound_products)


def _solve(chain: _Chain) -> tuple[dict[int, float], float, int, float]:
    """The final balances' probabilities (keyed by grid steps from the start), the expected
    number of results read, the number of states solved, and the probability that the room
    test ends the play (a stop inside the limits that is not the table's limit)."""
    from scipy.sparse.linalg import splu

    found = _reach(chain)
    if found is None:
        return {0: 1.0}, 0.0, 0, 0.0
    mv, number, reach = found
    start_state = mv.start_state
    m = reach.size
    # (I - Q)^T y = e_start: y holds the expected visits of each state.
    a, keep = _visits_matrix(mv, number, reach)
    rhs = np.zeros(m)
    rhs[keep[number[start_state]]] = 1.0
    # The states go by balance, so the factors stay inside the band that one spin's moves
    # span; a fill-reducing column order does worse on this band (3-5x the time).
    visits = splu(a, permc_spec="NATURAL").solve(rhs)

    ts, tt, tp = mv.term_src, mv.term_t, mv.term_p
    ks = keep[number[ts]]
    use = ks >= 0
    offset = int(tt.min())
    weights = np.bincount(tt[use] - offset, weights=visits[ks[use]] * tp[use])
    finals = {int(k) + offset + chain.t_lo: float(w) for k, w in enumerate(weights) if w > 0}
    room = mv.term_room[use]
    return finals, float(visits.sum()), m, float(np.dot(visits[ks[use]][room], tp[use][room]))


def _state_values(chain: _Chain) -> np.ndarray:
    """Per state of the grid (t * phases + phi): the probability of ending "Won", the mean
    final balance in cents minus the state's, and the mean number of results still read."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.linalg import splu

    mv = _moves(chain)
    if mv.never_ending.any():
        _refuse_never_ending("from some of its balances and phases")
    values = np.zeros((mv.reading.size, 3))
    n = mv.src_all.size
    if n == 0:
        return values
    number = np.full(mv.reading.size, -1, dtype=np.int64)
    number[mv.src_all] = np.arange(n)
    # (I - Q) x = r over the reading states, r the one-step ends: won, final cents, one result.
    a = coo_matrix(
        (
            np.concatenate([np.ones(n), -mv.probs]),
            (np.concatenate([np.arange(n), number[mv.rows]]), np.concatenate([np.arange(n), number[mv.cols]])),
        ),
        shape=(n, n),
    ).tocsc()
    won = (chain.c0 + chain.grid * (chain.t_lo + mv.term_t)) / 100 >= chain.target
    final = (chain.grid * (chain.t_lo + mv.term_t)).astype(np.float64)
    src = number[mv.term_src]
    rhs = np.zeros((n, 3))
    rhs[:, 0] = np.bincount(src, weights=mv.term_p * won, minlength=n)
    rhs[:, 1] = np.bincount(src, weights=mv.term_p * final, minlength=n)
    rhs[:, 2] = 1.0
    # The final cents are solved relative to the start (grid step 0), then made relative to each state;
    # a stop state (not reading) keeps its balance: 0 won, no change, no result read.
    x = splu(a, permc_spec="NATURAL").solve(rhs)
    t_of = mv.src_all // mv.phases
    x[:, 1] -= chain.grid * (chain.t_lo + t_of)
    values[mv.src_all] = x
    return values


def _nested(
    big: _Chain, figures: list[tuple[int, int, int]]
) -> tuple[list[tuple[dict[int, float], float, int, float]], int]:
    """Per figure (levels, start level, start phase of _moves' phases), the probabilities of
    its final balances (keyed by grid steps above the lowest balance in play), the expected
    results read, the states solved and the probability that the room test ends the play (as
    _solve gives them), for chains whose moves and stop tests are big's at
    every level below theirs (the caller checks it): a state at or above `levels` ends the
    play there.  Also the number of states factorised.

    With the states in big's order (by balance), each such chain's (I - Q)^T is a leading
    block of big's, and the LU of a leading block is the leading block of the LU (its columns
    are diagonally dominant, so no row is pivoted): one factorisation answers every figure,
    by one forward substitution from each start and one back substitution of each figure's
    leading part."""
    from scipy.sparse import coo_matrix, csr_matrix
    from scipy.sparse.csgraph import breadth_first_order
    from scipy.sparse.linalg import splu, spsolve_triangular

    mv = _moves(big)
    big.moves = mv
    phases, src_all = mv.phases, mv.src_all
    number = np.full(mv.reading.size, -1, dtype=np.int64)
    number[src_all] = np.arange(src_all.size)
    n_all = src_all.size
    q_all = csr_matrix((mv.probs, (number[mv.rows], number[mv.cols])), shape=(n_all, n_all))
    starts = [int(number[level * phases + phase]) for _, level, phase in figures]
    if min(starts) < 0:
        raise ValueError("a figure's start does not read")
    seen = np.zeros(n_all, dtype=bool)
    for s in set(starts):
        if not seen[s]:
            seen[breadth_first_order(q_all, s, directed=True, return_predecessors=False)] = True
    reach = np.flatnonzero(seen)  # by number: by balance, then phase
    m = reach.size
    keep = np.full(n_all, -1, dtype=np.int64)
    keep[reach] = np.arange(m)
    rr, cc = keep[number[mv.rows]], keep[number[mv.cols]]
    sel = (rr >= 0) & (cc >= 0)
    rr, cc, pp = rr[sel], cc[sel], mv.probs[sel]
    a = coo_matrix(
        (np.concatenate([np.ones(m), -pp]), (np.concatenate([np.arange(m), cc]), np.concatenate([np.arange(m), rr]))),
        shape=(m, m),
    ).tocsc()
    factors = splu(a, permc_spec="NATURAL")
    if (factors.perm_r != np.arange(m)).any() or (factors.perm_c != np.arange(m)).any():
        raise ValueError("the factorisation pivoted")  # then the leading blocks are not the figures'
    level = src_all[reach] // phases
    sizes = np.searchsorted(level, [n for n, _, _ in figures], side="left")
    first = sorted({int(keep[s]) for s in starts})
    e = np.zeros((m, len(first)))
    e[first, np.arange(len(first))] = 1.0
    # by rows: the triangular solves take rows (scipy before 1.12 warns, and converts, for columns)
    lower, upper = factors.L.tocsr(), factors.U.tocsr()
    lower.sort_indices()
    upper.sort_indices()
    forward = spsolve_triangular(lower, e, lower=True, unit_diagonal=True)  # once per start
    column = {s: k for k, s in enumerate(first)}
    forward = forward[:, [column[int(keep[s])] for s in starts]]
    forward[np.arange(m)[:, None] >= sizes[None, :]] = 0.0
    visits = spsolve_triangular(upper, forward, lower=False)
    ts, tt, tp = mv.term_src, mv.term_t, mv.term_p
    ks = keep[number[ts]]
    use = ks >= 0
    ks, tt, tp, tr = ks[use], tt[use], tp[use], mv.term_room[use]
    results = []
    for j, (n, (top, _, _)) in enumerate(zip(sizes, figures)):
        y = visits[:, j]
        # the ends: big's own from the block, and its moves out of the block, which end there
        out = (rr < n) & (cc >= n)
        mine = ks < n
        levels = np.concatenate([tt[mine], level[cc[out]]])
        weights = np.concatenate([y[ks[mine]] * tp[mine], y[rr[out]] * pp[out]])
        offset = int(levels.min())
        per_level = np.bincount(levels - offset, weights=weights)
        finals = {int(k) + offset: float(w) for k, w in enumerate(per_level) if w > 0}
        # the room test's ends inside the figure's limits (one at or above its top is its goal)
        room = mine & tr & (tt < top)
        results.append((finals, float(y[:n].sum()), int(n), float(np.dot(y[ks[room]], tp[room]))))
    return results, m
