"""The speed test against the SMBIOS speed, with the guest's own counter rate as the truth.

The first socket's crafted structure gives the counter rate that the guest's kernel calibrated
(from an earlier boot), so its device must pass; the second socket's gives twice that, so its
device must fail with "Cpu speed out of range".
"""

from machines import INTEL_TWO_SOCKETS

NEEDS = ("speedTest",)


def MACHINE(lab):  # noqa: N802
    mhz = round(lab.counter_mhz())
    return INTEL_TWO_SOCKETS.with_processors(current_mhz=(mhz, 2 * mhz))


STEPS = """
step id diag --state "$state" id
step right diag --state "$state" run PHYSICALCPU0 speedTest
step wrong diag --state "$state" run PHYSICALCPU1 speedTest
"""


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    checks.result(run, "right", "passed")
    checks.result(run, "wrong", "failed", "Cpu speed out of range", "")
