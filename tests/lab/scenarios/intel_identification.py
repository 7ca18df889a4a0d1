"""Identification of two Intel sockets from real firmware tables and the guest's CPUID.

The guest is an Intel identity with leaf 4 and two sockets of two cores; crafted processor and
cache structures give each socket its texts, speed and caches. Every device must show what its own
structures and CPUID say, and the tests the component attaches to an Intel device.
"""

from machines import INTEL_TWO_SOCKETS as MACHINE  # noqa: F401

STEPS = "step id diag --no-state id\n"


def check(run, checks):
    step = run.step("id")
    checks.equal("id exit status", 0, step.status)
    devices = run.devices("id")
    checks.equal("devices", ["PHYSICALCPU0", "PHYSICALCPU1"], [d.name for d in devices])
    for number, (device, l3) in enumerate(zip(devices, ("22 MB", "11 MB"))):
        socket = number + 1
        checks.equal(f"{device.name} caption",
                     f"Processor Package {socket} (Socket {socket}, Core = 2)", device.caption)
        checks.equal(f"{device.name} description", "Intel(R) Corporation Xeon Processor",
                     device.description)
        checks.equal(f"{device.name} properties", {
            "speed": "2.10 Ghz", "family": "6", "model": "5",
            "ProcessorVersion": "Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz",
            "manufacturer": "Intel(R) Corporation", "socket": f"CPU{socket}",
            "ExternalClock": "100 MHz", "numberOfCores": "2", "virtualProcs": "Not Supported",
            "steppingID": "0004", "x8632bit": "Yes", "x8664bit": "Yes", "l1cache": "64 KB",
            "l2cache": "1 MB", "l3cache": l3, "installed": "Yes"}, device.properties)
        checks.equal(f"{device.name} tests", [
            t for t in run.catalogue if t not in ("splitPowerPlaneTest", "proctemperatureTest")],
            device.tests)
