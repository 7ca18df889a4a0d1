"""The stress test with a few repetitions on every guest processor.

Each device's run loads the logical processors of its package; both packages together cover all
four guest processors, and every run must pass.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401

NEEDS = ("stressTest",)
TIMEOUT = 150

STEPS = """
step id diag --state "$state" id
step stress0 diag --state "$state" run PHYSICALCPU0 stressTest repetitions=3
step stress1 diag --state "$state" run PHYSICALCPU1 stressTest repetitions=3
"""


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    checks.result(run, "stress0", "passed")
    checks.result(run, "stress1", "passed")
