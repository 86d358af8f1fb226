"""Rounds of a guest benchmark compared fairly: every round runs each side
(our kernel, the Linux comparator, a kernel "before") once, the sides
booted together, each on cores of its own, and started in the opposite
order every other round (A B, B A, ...), so that a change of the host's
load falls on the sides alike. A figure's ratio is taken within each
round and summed up by its median and its spread; a ratio whose rounds
spread more than WIDE is given more rounds, up to a bound, and marked if it
stays wide.

    rounds = run_rounds(sides, min_rounds, max_rounds, ratios)

sides is a list of (name, function); a function returns a dict of figures
{figure: (value, unit)}. A side that raises or gives no figures (it did
not boot, or its programs failed) stops the rounds with SideFailed, which
says why: a ratio with one side missing is no figure. ratios(round) gives
{key: ratio} for one round's results {side: figures}.
"""
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402

# A ratio whose rounds spread more than this (of its median) gets rounds.
WIDE = 0.15
# Cores each QEMU is given: its vCPU thread and its I/O thread.
CORES_PER_SIDE = 2


class SideFailed(RuntimeError):
    """A side of a round failed; the message says which and why."""


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def spread(values):
    """(largest - smallest) / median of the values, 0 for fewer than two."""
    if len(values) < 2 or max(values) == min(values):
        return 0.0
    m = median(values)
    return (max(values) - min(values)) / abs(m) if m else float("inf")


def summary(values):
    """{"values", "median", "spread", "wide"} of a figure's rounds."""
    values = [v for v in values if v is not None]
    if not values:
        return {"values": [], "median": None, "spread": None, "wide": False}
    s = spread(values)
    return {"values": values, "median": median(values), "spread": s, "wide": s > WIDE}


def core_sets(sizes):
    """Disjoint sets of cores, sizes[i] for the i-th party (0: unpinned,
    None), from the cores this process may use, core 0 left to the host's
    own work where there are cores to spare. With too few cores each party
    gets an even share, and with fewer cores than parties none is pinned."""
    cores = sorted(os.sched_getaffinity(0))
    wanted = [s for s in sizes if s]
    if len(cores) > sum(wanted):
        cores = cores[1:]
    if len(cores) < len(wanted):
        return [None] * len(sizes)
    if sum(wanted) > len(cores):
        fair = len(cores) // len(wanted)
        sizes = [min(s, fair) for s in sizes]
    sets, i = [], 0
    for s in sizes:
        sets.append(cores[i:i + s] if s else None)
        i += s
    return sets


def cpu_sets(n, per_side=CORES_PER_SIDE):
    """n disjoint sets of per_side cores for n sides (core_sets)."""
    return core_sets([per_side] * n)


def describe_sets(names, sets):
    return ", ".join("%s on cores %s" % (n, ",".join(map(str, s)) if s else "any")
                     for n, s in zip(names, sets))


def run_side(name, fn):
    """One side's figures; SideFailed when it fails or gives none."""
    try:
        figs = fn()
    except Exception as e:  # noqa: BLE001 - whatever it was, the side failed
        raise SideFailed("side %s failed: %s" % (name, e)) from e
    if not figs:
        raise SideFailed("side %s gave no figures" % name)
    return figs


def run_together(sides, sets, order):
    """Runs the sides at once, each in a thread pinned to its set, started in
    the given order; returns {name: figures}."""
    got, failed = {}, []

    def one(name, fn, cpus):
        # The thread too, so that what the side runs besides its QEMU (the
        # compiler, the image tools, the reading of its console) stays on
        # its cores and off the other side's.
        if cpus:
            os.sched_setaffinity(0, cpus)
        with qemu_run.pinned(cpus):
            try:
                got[name] = run_side(name, fn)
            except SideFailed as e:
                failed.append(str(e))

    threads = []
    for i in order:
        name, fn = sides[i]
        t = threading.Thread(target=one, args=(name, fn, sets[i]))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    if failed:
        raise SideFailed("; ".join(failed))
    return got


def run_rounds(sides, min_rounds, max_rounds, ratios, together=True, log=sys.stderr):
    """At least min_rounds rounds, more (up to max_rounds) while some ratio
    spreads wider than WIDE. Returns the list of rounds ({side: figures})
    and the order each round started its sides in."""
    names = [n for n, _ in sides]
    # One after the other, each side's QEMU still keeps cores of its own.
    sets = cpu_sets(len(sides))
    print("bench: %s%s" % (describe_sets(names, sets),
                           "" if together else " (one after the other)"), file=log)
    rounds, orders = [], []
    while True:
        i = len(rounds)
        order = list(range(len(sides)))
        if i % 2:
            order.reverse()
        print("bench: round %d (%s), order %s" % (
            i + 1, qemu_run.mode_name(), " ".join(names[j] for j in order)), file=log)
        if together:
            rounds.append(run_together(sides, sets, order))
        else:
            rounds.append({})
            for j in order:
                with qemu_run.pinned(sets[j]):
                    rounds[-1][names[j]] = run_side(*sides[j])
        orders.append([names[j] for j in order])
        if len(rounds) < min_rounds:
            continue
        if len(rounds) >= max_rounds:
            break
        per_key = {}
        for r in rounds:
            for k, v in ratios(r).items():
                per_key.setdefault(k, []).append(v)
        wide = [k for k, v in per_key.items() if spread(v) > WIDE]
        if not wide:
            break
        print("bench: %d ratios spread over %d%%, another round" % (
            len(wide), WIDE * 100), file=log)
    return rounds, orders
