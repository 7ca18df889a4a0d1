"""The state file kept across two invocations of qvsdiag in the guest.

The first invocation identifies the machine and saves its devices; the second loads them and
knows the device, so a run of a test that does not exist ends "Test not found" (without the state
it is "Device not found"). When the catalogue has the machine-check test, the second invocation
also runs it on the restored device.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401


def STEPS(catalogue):  # noqa: N802
    steps = ('step first diag --state "$state" id\n'
             'step size wc -c "$state"\n'
             'step second diag --state "$state" run PHYSICALCPU1 noSuchTest\n'
             'step stateless diag --no-state run PHYSICALCPU1 noSuchTest\n')
    if "mcaTest" in catalogue:
        steps += 'step restored diag --state "$state" run PHYSICALCPU1 mcaTest\n'
    return steps


def check(run, checks):
    checks.equal("first exit status", 0, run.step("first").status)
    size = run.step("size").out.split()
    checks.true("state file size", size and size[0].isdigit() and int(size[0]) > 0, size)
    checks.result(run, "second", "failed", "Test not found", "noSuchTest")
    checks.result(run, "stateless", "failed", "Device not found", "PHYSICALCPU1")
    if "mcaTest" in run.catalogue:
        checks.result(run, "restored", "passed")
