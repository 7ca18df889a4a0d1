"""Hyperthreading on two Intel sockets of two cores with two threads each.

The guest's CPUID counts four logical processors per package of two cores (and the processor
structures four threads), so the package supports hyperthreading; without a health driver the component decides whether it is on from the
processors the kernel lets it run on (eight, both packages' worth), so it shows "Enabled". In
factory mode the devices also show their logical processors.
"""

from dataclasses import replace

from machines import INTEL_TWO_SOCKETS

MACHINE = replace(INTEL_TWO_SOCKETS, threads=2).with_processors(threads=(4, 4))

STEPS = """
factory_id() ( export QVS_FACTORY=1; diag --no-state id )
step id diag --no-state id
step factory factory_id
"""


def check(run, checks):
    for step, factory in (("id", False), ("factory", True)):
        checks.equal(f"{step} exit status", 0, run.step(step).status)
        devices = run.devices(step)
        checks.equal(f"{step} devices", ["PHYSICALCPU0", "PHYSICALCPU1"], [d.name for d in devices])
        for device in devices:
            shown = {name: device.properties.get(name, "(absent)")
                     for name in ("numberOfCores", "virtualProcs", "LogicalProcessors")}
            checks.equal(f"{step} {device.name}", {
                "numberOfCores": "2", "virtualProcs": "Enabled",
                "LogicalProcessors": "4" if factory else "(absent)"}, shown)
