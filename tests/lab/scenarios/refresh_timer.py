"""The refresh-timer test reading port 0x61 of the guest through /dev/port.

QEMU flips the refresh detect bit on every read, so half of the 16000 reads see it set: inside
the test's band, and the test must pass on both devices.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401

NEEDS = ("refreshTimerTest",)

STEPS = """
step id diag --state "$state" id
step refresh0 diag --state "$state" run PHYSICALCPU0 refreshTimerTest
step refresh1 diag --state "$state" run PHYSICALCPU1 refreshTimerTest
"""


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    checks.result(run, "refresh0", "passed")
    checks.result(run, "refresh1", "passed")
