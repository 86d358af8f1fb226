#!/usr/bin/env python3
"""Task queues on the real image: each standard queue runs its tasks in
its own thread, and enqueues before the run coalesce."""
from systest import main, selftest_boot


def test_standard_queues_run_in_their_threads(m):
    selftest_boot(m, "selftest=taskqueue", timeout=60, lines=[
        'selftest: taskqueue thread ran in "thread taskq" pending 3 runs 1',
        'selftest: taskqueue swi ran in "task queue" pending 3 runs 1',
        'selftest: taskqueue swi_giant ran in "task queue" pending 3 runs 1',
        'selftest: taskqueue fast ran in "task queue" pending 3 runs 1',
    ])


if __name__ == "__main__":
    main([test_standard_queues_run_in_their_threads])
