"""The instruction and register test on old processors, booted from the 32-bit 686 kernel.

Each processor model takes features away: the test takes the path its CPUID allows (no MMX: only
the floating-point subtests and the general registers; MMX without SSE2: the MMX groups but not
the SSE group; all three: the SSE group as well, compared with the model under emulation) and
passes, and the guest's user code never executes an instruction of a class the processor lacks
(seen in QEMU's log of translated code, since emulation does not fault on them).
"""

from instructions import used
from machines import old_processor

NEEDS = ("mmxRegisterTest",)
TIMEOUT = 150
MACHINES = {
    "pentium2": old_processor("pentium2", lacks=("sse", "sse2")),
    "pentium3": old_processor("pentium3", lacks=("sse2",)),
    "pentium2-no-mmx": old_processor("pentium2,-mmx", lacks=("mmx", "sse", "sse2")),
    "coreduo-no-mmx": old_processor("coreduo,-mmx", lacks=("mmx",)),
    "athlon-no-sse": old_processor("athlon,-sse,-sse2", lacks=("sse", "sse2")),
    "coreduo": old_processor("coreduo", lacks=()),
}

STEPS = """
step flags sed -n '/^flags/{p;q}' /proc/cpuinfo
step id diag --state "$state" id
step run diag --state "$state" --debug run PHYSICALCPU0 mmxRegisterTest
"""


def check(run, checks):
    lacks = run.machine.lacks
    flags = run.step("flags").out.split()
    for feature, flag in (("mmx", "mmx"), ("sse", "sse"), ("sse2", "sse2")):
        checks.equal(f"CPUID flag {flag}", feature not in lacks, flag in flags)
    checks.equal("id exit status", 0, run.step("id").status)
    checks.result(run, "run", "passed")
    trace = run.step("run").err
    if "mmx" in lacks:
        expected = ["Skipping MMX register tests ...", "Running general register tests ..."]
        absent = ["Running MMX register tests ...", "Running SSE and SSE2 register tests ..."]
    elif "sse" in lacks or "sse2" in lacks:
        expected = ["Skipping SSE and SSE2 register tests ...", "Running MMX register tests ...",
                    "Running general register tests ..."]
        absent = ["Running SSE and SSE2 register tests ..."]
    else:
        expected = ["Running SSE and SSE2 register tests ...", "Running MMX register tests ..."]
        absent = []
    for line in expected:
        checks.equal(f"trace line '{line}'", True, line in trace)
    for line in absent:
        checks.equal(f"trace line '{line}'", False, line in trace)
    for name, lines in used(run.user_code, lacks).items():
        checks.equal(f"{name.upper()} instructions in user code", [], lines)
