"""The machine-check test against the emulated banks (ten of them) of the guest's processors.

Clean banks pass on both devices. A corrected error put into bank 2 of processor 2, the first of
the second package, through QEMU's monitor fails PHYSICALCPU1 with "Mca failure" and the bank's
status, leaves PHYSICALCPU0 passing, and is cleared by that failing run, so the next run passes.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401

NEEDS = ("mcaTest",)
STATUS = 0x9000000000000001  # valid, enabled, corrected (no machine-check exception)

STEPS = f"""
step id diag --state "$state" id
step clean0 diag --state "$state" run PHYSICALCPU0 mcaTest
step clean1 diag --state "$state" run PHYSICALCPU1 mcaTest
monitor mce 2 2 {STATUS:#x} 0 0 0
step other diag --state "$state" run PHYSICALCPU0 mcaTest
step injected diag --state "$state" run PHYSICALCPU1 mcaTest
step cleared diag --state "$state" run PHYSICALCPU1 mcaTest
"""


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    for step in ("clean0", "clean1", "other", "cleared"):
        checks.result(run, step, "passed")
    checks.result(run, "injected", "failed", "Mca failure", f" bank: 2 error status: {STATUS:x}\n")
