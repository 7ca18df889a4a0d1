"""Identification of two AMD sockets from real firmware tables and the guest's CPUID.

The guest is an AMD EPYC of two sockets with two cores each; crafted structures give the SMBIOS
manufacturer "AMD", family Zen and linked caches (the L3 of the first socket in 64 KB units).
Every device must show its own structures' values, the dual-core AMD description, the extended
brand ID row that only AMD devices carry, and the split-power-plane test that the manufacturer
"AMD" attaches.
"""

import re

from machines import AMD_TWO_SOCKETS as MACHINE  # noqa: F401

STEPS = "step id diag --no-state id\n"


def check(run, checks):
    step = run.step("id")
    checks.equal("id exit status", 0, step.status)
    devices = run.devices("id")
    checks.equal("devices", ["PHYSICALCPU0", "PHYSICALCPU1"], [d.name for d in devices])
    for number, (device, l3) in enumerate(zip(devices, ("32 MB", "16 MB"))):
        socket = number + 1
        checks.equal(f"{device.name} caption",
                     f"Processor Package {socket} (Socket {socket}, Core = 2)", device.caption)
        checks.equal(f"{device.name} description", "Dual-core AMD Zen Processor",
                     device.description)
        brand = device.properties.get("AMDextendedBrandID", "")
        checks.true(f"{device.name} extended brand ID is hexadecimal",
                    re.fullmatch("[0-9A-F]+", brand), brand)
        checks.equal(f"{device.name} properties", {
            "speed": "2.10 Ghz", "family": "f", "model": "1",
            "ProcessorVersion": "AMD EPYC 7281 16-Core Processor", "manufacturer": "AMD",
            "socket": f"CPU{socket}", "ExternalClock": "100 MHz", "numberOfCores": "2",
            "virtualProcs": "Not Applicable", "steppingID": "0002", "x8632bit": "Yes",
            "x8664bit": "Yes", "AMDextendedBrandID": brand, "l1cache": "64 KB",
            "l2cache": "1 MB", "l3cache": l3, "installed": "Yes"}, device.properties)
        checks.equal(f"{device.name} tests",
                     [t for t in run.catalogue if t != "proctemperatureTest"], device.tests)
