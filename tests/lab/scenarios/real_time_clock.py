"""The real-time-clock test on the guest's emulated CMOS clock, and across midnight.

QEMU starts the clock at the date the machine gives; the test must pass on it. Then the guest
sets the clock to 23:59:59 and runs the test at once: its two reads, 1.5 s apart, fall on both
sides of midnight, which the clock read after the run shows.
"""

from dataclasses import replace

from machines import INTEL_TWO_SOCKETS

NEEDS = ("realTimeClockTest",)
MACHINE = replace(INTEL_TWO_SOCKETS, rtc="2026-12-31T12:00:00")

STEPS = """
step id diag --state "$state" id
step clock hwclock -r -u
step rtc diag --state "$state" run PHYSICALCPU0 realTimeClockTest
step set sh -c 'date -u -s "2026-12-31 23:59:59" >/dev/null && hwclock -w -u'
step midnight diag --state "$state" run PHYSICALCPU0 realTimeClockTest
step after hwclock -r -u
"""


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    clock = run.step("clock").out
    checks.true("the clock starts at the machine's date", "Dec 31 12:00" in clock, clock)
    checks.result(run, "rtc", "passed")
    checks.equal("setting the clock", 0, run.step("set").status)
    checks.result(run, "midnight", "passed")
    after = run.step("after").out
    checks.true("the clock passed midnight", "Jan  1 00:00:0" in after and "2027" in after, after)
