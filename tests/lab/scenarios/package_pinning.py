"""Pinned and machine-check tests of the second socket run on a processor of the second package.

Two sockets of four cores: the guest kernel numbers processors 0-3 in one package and 4-7 in the
other, and its sysfs topology is the reference. After `id` in one invocation, the cache test of
PHYSICALCPU1 in the next pins its thread (the component's trace names the mask) to a processor of
the second package, and so does the machine-check test's choice of processor, traced as well.
"""

import re
from dataclasses import replace

from checks import second_package, topology_step
from machines import INTEL_TWO_SOCKETS

MACHINE = replace(INTEL_TWO_SOCKETS, cores=4).with_processors(cores=(4, 4), threads=(4, 4))
NEEDS = ("cacheTest", "mcaTest")
PROCESSORS = 8

STEPS = (topology_step(PROCESSORS)
         + 'step id diag --state "$state" id\n'
         'step cache1 diag --debug --state "$state" run PHYSICALCPU1 cacheTest\n'
         'step mca1 diag --debug --state "$state" run PHYSICALCPU1 mcaTest\n')


def check(run, checks):
    second = second_package(run, checks, PROCESSORS)
    checks.equal("id exit status", 0, run.step("id").status)

    masks = re.findall(r"New Affinity Mask = ([0-9A-F]{8})", run.step("cache1").err)
    if checks.true("cache1: the run pinned", masks, run.step("cache1").err[-400:]):
        mask = int(masks[0], 16)
        pinned = {bit for bit in range(32) if mask >> bit & 1}
        checks.true(f"cache1: pinned to {sorted(pinned)}, of package 1 {sorted(second)}",
                    len(pinned) == 1 and pinned <= second, masks[0])
    checks.result(run, "cache1", "passed")

    chosen = re.findall(r"McaTest: package 1, logical processor (-?\d+)", run.step("mca1").err)
    checks.true(f"mca1: banks of a processor of package 1 {sorted(second)}",
                chosen and int(chosen[0]) in second, chosen)
    checks.result(run, "mca1", "passed")
