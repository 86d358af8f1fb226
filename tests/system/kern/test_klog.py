#!/usr/bin/env python3
"""The log device and the device-event channel in the booted kernel: "klog"
takes one opener, hands out the boot text, answers an empty non-blocking
read with EWOULDBLOCK and wakes a sleeping reader, a selector and the SIGIO
owner after a log line; "devctl" wakes its selector and signals its
asynchronous reader on a new event."""
from systest import main, selftest_boot


def test_klog_and_devctl_wakeups(m):
    selftest_boot(m, "selftest=klog", lines=[
        "selftest: klog node klog mode 600 open 0 second open 16",
        "selftest: klog boot text yes",
        "selftest: klog empty read 35",
        "selftest: klog FIONREAD 0",
        "selftest: klog owner is opener yes",
        "selftest: klog poll empty 0",
        "selftest: klog blocking read <5>selftest klog wake-up line",
        "selftest: klog poll woken yes sigio yes",
        "selftest: klog reopen after close 0",
        "selftest: klog devctl poll empty 0",
        "selftest: klog devctl poll woken yes sigio yes ready 1",
        "selftest: klog finished yes",
    ])


if __name__ == "__main__":
    main([test_klog_and_devctl_wakeups])
