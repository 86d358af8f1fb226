#!/usr/bin/env python3
"""The peer proxy in the booted kernel: a peer's proxy thread sleeps in
"proxy_work", honours a close request and sleeps again, and frees its
record and ends once the record has left the listener table; the statistics
request table's blocking wait times out on the real clock and ends early
when the last expected reply comes."""
from systest import main, check, lines_in_order, selftest_boot


def test_pfe_proxy(m):
    r = selftest_boot(m, "selftest=pfeproxy")
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: pfeproxy sleeps in proxy_work",
        "selftest: pfeproxy closes 1 own 1 then sleeps in proxy_work",
        "selftest: pfeproxy off its entry: thread ended 1",
        "selftest: pfeproxy blocking wait 60 after enough ticks, timeouts 1",
        "selftest: pfeproxy answered wait 0 before the timeout",
    ])


if __name__ == "__main__":
    main([test_pfe_proxy])
