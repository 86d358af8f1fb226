#!/usr/bin/env python3
"""Task queues on the real image: each standard queue runs its tasks in
its own thread, and enqueues before the run coalesce."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_standard_queues_run_in_their_threads(m):
    r = m.boot(append="selftest=taskqueue", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        'selftest: taskqueue thread ran in "thread taskq" pending 3 runs 1',
        'selftest: taskqueue swi ran in "task queue" pending 3 runs 1',
        'selftest: taskqueue swi_giant ran in "task queue" pending 3 runs 1',
        'selftest: taskqueue fast ran in "task queue" pending 3 runs 1',
    ])


if __name__ == "__main__":
    main([test_standard_queues_run_in_their_threads])
