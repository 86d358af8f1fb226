#!/usr/bin/env python3
"""The clocks on the real image: the tick rate against the RTC, DELAY, the
time of day read from the RTC QEMU starts with and written back, callouts
that fire, re-arm, stop and drain, and the soft watchdog."""
import os
import signal
import time
from systest import main, check, lines_in_order
import qemu_run

# The emulator keeps its own time by counting instructions, and the RTC
# follows that time: a busy host can then neither drop timer interrupts
# nor stretch a second, so the rates are exact. Only QEMU's own emulation
# counts instructions, so these boots run under TCG everywhere.
def vm_clock(base):
    return ["-icount", "shift=4,sleep=off", "-rtc", "clock=vm,base=" + base]


def test_clocks_and_callouts(m):
    r = m.boot(append="selftest=clock", marker=r"^selftest: (done|FAILED)$",
               timeout=90, extra=vm_clock("2021-03-04T05:06:07"), accel="tcg")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "Timecounters tick every 1.000 msec",
        "selftest: clock rate ok",
        "selftest: clock delay 2.5s spans 2-3 seconds",
        "selftest: clock tod 2021-03-04 05:06",
        "selftest: clock rtc 30-06-09 08:09",
        "selftest: clock reread 2030-06-09 08:09",
        "selftest: clock callout fired 1 after 10 ticks",
        "selftest: clock callout rearmed 3 pending 0",
        "selftest: clock callout stop 1 ran 0",
        # The drainer found the call under way and returned after it.
        "selftest: clock callout drain 0 waited 1 finished first 1",
        "selftest: clock softclock thread started",
    ])


def test_time_of_day_follows_the_rtc(m):
    # A year of the previous century, at another rate.
    r = m.boot(append="selftest=clock kern.hz=100", marker=r"^selftest: clock tod .*\n",
               timeout=60, extra=vm_clock("1999-12-31T23:57:00"), accel="tcg")
    check(r.reason == "marker", r, "no time of day")
    lines_in_order(r, [
        "Timecounters tick every 10.000 msec",
        "selftest: clock rate ok",
        "selftest: clock tod 1999-12-31 23:57",
    ])


def test_default_hz_and_timecounters(m):
    r = m.boot(append="-v", marker=r"^Timecounters tick every .*\n", timeout=60,
               extra=vm_clock("2021-03-04T05:06:07"), accel="tcg")
    check(r.reason == "marker", r, "no timecounter start-up line")
    lines_in_order(r, [
        'Timecounter "i8254" frequency 1193182 Hz quality 0',
        "Timecounters tick every 1.000 msec",
    ])
    check(any("i8254 clock: " in l for l in r.output.splitlines()), r,
          "no verbose calibration result")
    check("CLK_USE_I8254_CALIBRATION not specified - using default frequency"
          in r.output.splitlines(), r, "calibration off by more than 1%")
    check(any(l.startswith('Timecounter "TSC" frequency ') and l.endswith(" quality 800")
              for l in r.output.splitlines()), r, "no TSC timecounter")


def test_soft_watchdog_fires_when_not_restarted(m):
    r = m.boot(append="selftest=softdog", timeout=60)
    check(r.reason == "panic", r, "the watchdog did not fire")
    lines_in_order(r, [
        # No separate statistics clock: the period counts hardclock ticks.
        "selftest: softdog countdown 1000 stathz 0",
        "selftest: softdog patted 8",
        "panic: Loss of soft watchdog",
    ])


def tsc_calibration(m, stops=()):
    """The TSC frequency a verbose boot measures, and the boot. The host
    holds QEMU stopped for each of `stops` seconds in turn during the
    measurement, 15 ms apart, as a loaded host does to a virtual CPU:
    without -icount the emulated counters and the TSC run on through a
    stop, so it falls at random points of the guest's sampling."""
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="-v")
    hz = None
    if s.expect(r"Calibrating TSC clock \.\.\. ", timeout=60):
        for stop in stops:
            os.kill(s.proc.pid, signal.SIGSTOP)
            time.sleep(stop)
            os.kill(s.proc.pid, signal.SIGCONT)
            time.sleep(0.015)
        hz = s.expect(r"TSC clock: (\d+) Hz", timeout=60)
    r = s.close()
    check(hz is not None, r, "no TSC calibration result")
    return int(hz.group(1)), r


def test_tsc_calibration_survives_a_stalled_host(m):
    # Stops shorter than the 8254's 55 ms cycle and longer than it, many
    # times longer than a tick, must not move the measured second: the
    # rate comes out within 125 ppm of a calm boot's (stops that skewed
    # counter 0 against the TSC made it 350-650 ppm low here and 2% low on
    # a loaded host; stops that hid its wraps made it high).
    calm, _ = tsc_calibration(m)
    stalled, r = tsc_calibration(m, [0.020, 0.030, 0.070] * 8)
    check(abs(stalled - calm) < calm // 8000, r,
          "TSC %d Hz with stalls against %d Hz without" % (stalled, calm))


if __name__ == "__main__":
    main([test_clocks_and_callouts, test_time_of_day_follows_the_rtc,
          test_default_hz_and_timecounters, test_soft_watchdog_fires_when_not_restarted,
          test_tsc_calibration_survives_a_stalled_host])
