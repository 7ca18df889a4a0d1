"""The split-power-plane test on the AMD machine, through the guest's PCI configuration space.

The test reads function 3 of PCI device 0x18 + n, which QEMU's machine does not have: the kernel
offers no configuration file for it, the host library answers all ones, and the test fails with
its error and the all-ones registers in the detail.
"""

from machines import AMD_TWO_SOCKETS as MACHINE  # noqa: F401

NEEDS = ("splitPowerPlaneTest",)

STEPS = """
step id diag --state "$state" id
step pci ls /sys/bus/pci/devices
step split diag --state "$state" run PHYSICALCPU0 splitPowerPlaneTest
"""

ERROR = ("Incorrect Power Plane detected through Registers - F3xA0 and F3xE8.Expected = Split "
         "Plane, Actual = Non-Split Plane.")
DETAIL = ("Expected Register F3xA0=0xfffffeff , Actual Register F3xA0=0xffffffff, Expected "
          "Register F3xE8=0xffffffff , Actual Register F3xE8=0xffffffff ")


def check(run, checks):
    checks.equal("id exit status", 0, run.step("id").status)
    functions = run.step("pci").out.split()
    checks.true("the guest has PCI functions but none at 00:18.3",
                functions and "0000:00:18.3" not in functions, functions)
    checks.result(run, "split", "failed", ERROR, DETAIL)
