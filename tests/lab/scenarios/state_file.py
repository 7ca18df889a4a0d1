"""The state file kept across two invocations of qvsdiag in the guest.

The first invocation identifies the machine and saves its devices; the second loads them and runs
a test on a restored device without identifying again (its log has no "Device Discovery
Started"), where a run without the state identifies first. When the catalogue has the
machine-check test, it runs on the restored device as well.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401


def STEPS(catalogue):  # noqa: N802
    steps = ('step first diag --state "$state" id\n'
             'step size wc -c "$state"\n'
             'step second diag --verbose --state "$state" run PHYSICALCPU1 cacheTest\n'
             'step stateless diag --verbose --no-state run PHYSICALCPU1 cacheTest\n')
    if "mcaTest" in catalogue:
        steps += 'step restored diag --state "$state" run PHYSICALCPU1 mcaTest\n'
    return steps


def check(run, checks):
    checks.equal("first exit status", 0, run.step("first").status)
    size = run.step("size").out.split()
    checks.true("state file size", size and size[0].isdigit() and int(size[0]) > 0, size)
    discovery = "Device Discovery Started"
    checks.result(run, "second", "passed")
    checks.true("second: ran on the restored device", discovery not in run.step("second").err,
                run.step("second").err[-300:])
    checks.result(run, "stateless", "passed")
    checks.true("stateless: identified first", discovery in run.step("stateless").err,
                run.step("stateless").err[-300:])
    if "mcaTest" in run.catalogue:
        checks.result(run, "restored", "passed")
