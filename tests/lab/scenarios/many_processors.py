"""Processor numbers above 31: two sockets of 18 cores, the second package on processors 18-35.

The stress test of PHYSICALCPU1 pins each of its 18 workers by the processor's number (none of
them reports "SetThreadAffinity() failed.", which a 32-bit mask gave for 32-35) and passes; the
instruction test of PHYSICALCPU1 with cpu=19 runs on processor 19 and with cpu=2, a core of the
first package, fails to pin; qvsdiag --each-cpu runs it once on each of the second package's
processors, 32-35 included (pinned by the processor's number), and each result names its
processor. The guest's sysfs topology says which processors the second package holds.
"""

import json
import re
from dataclasses import replace

from checks import second_package, topology_step
from machines import INTEL_TWO_SOCKETS

MACHINE = replace(INTEL_TWO_SOCKETS, cores=18, memory="1G").with_processors(
    cores=(18, 18), threads=(18, 18))
NEEDS = ("stressTest", "mmxRegisterTest")
TIMEOUT = 240
PROCESSORS = 36
CHOSEN = 19

STEPS = (topology_step(PROCESSORS)
         + 'step id diag --state "$state" id\n'
         'step stress1 diag --debug --state "$state" run PHYSICALCPU1 stressTest repetitions=1\n'
         f'step chosen diag --debug --state "$state" run PHYSICALCPU1 mmxRegisterTest cpu={CHOSEN}\n'
         'step elsewhere diag --state "$state" run PHYSICALCPU1 mmxRegisterTest cpu=2\n'
         'step each diag --state "$state" --each-cpu --json run PHYSICALCPU1 mmxRegisterTest\n')


def check(run, checks):
    second = second_package(run, checks, PROCESSORS)
    checks.true("the second package reaches past processor 31", max(second, default=0) > 31,
                sorted(second))
    checks.true(f"processor {CHOSEN} is of the second package", CHOSEN in second, sorted(second))
    checks.equal("id exit status", 0, run.step("id").status)

    checks.result(run, "stress1", "passed")
    failed = run.step("stress1").err.count("SetThreadAffinity() failed.")
    checks.equal("stress1: workers that could not be pinned", 0, failed)

    checks.result(run, "chosen", "passed")
    masks = re.findall(r"New Affinity Mask = ([0-9A-F]{8})", run.step("chosen").err)
    checks.equal("chosen: the mask asked for", [f"{1 << CHOSEN:08X}"], masks[:1])
    checks.result(run, "elsewhere", "failed", "Unable to select/run processor")

    records = [json.loads(line) for line in run.step("each").out.splitlines() if line.strip()]
    results = [record for record in records if record.get("record") == "result"]
    checks.equal("each: the processors run on", sorted(second),
                 [result["cpu"] for result in results])
    checks.equal("each: verdicts", ["passed"] * len(second),
                 [result["verdict"] for result in results])
    checks.equal("each exit status", 0, run.step("each").status)
