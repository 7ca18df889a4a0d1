"""The lab's guest machines: processor model, sockets and the crafted SMBIOS structures.

Both machines have two sockets of two cores each. Their caches are linked by handle, and the L3
sizes differ between the sockets so that a cache shown on the wrong device is caught.
"""

from dataclasses import dataclass, field, replace

from smbios import Cache, Processor

INTEL_CPU = "max,vendor=GenuineIntel,family=6,model=85"  # an Intel identity with leaf 4
AMD_CPU = "EPYC"


@dataclass
class Machine:
    cpu: str
    sockets: int
    cores: int
    threads: int = 1
    structures: list = field(default_factory=list)  # smbios.Processor and smbios.Cache
    rtc: str = ""  # QEMU's -rtc base=, empty for the host's time
    memory: str = "512M"
    # An old processor without long mode boots the 32-bit kernel, and QEMU logs every block of
    # guest user code it translates, so that a check can see which instructions ran.
    old: bool = False
    lacks: tuple = ()  # instruction classes the processor does not have: "mmx", "sse", "sse2"

    def with_processors(self, **per_socket):
        """The machine with fields of its processor structures replaced, one value per socket
        for each field: with_processors(current_mhz=(2400, 4800))."""
        structures, socket = [], 0
        for structure in self.structures:
            if isinstance(structure, Processor):
                structure = replace(structure, **{name: values[socket]
                                                  for name, values in per_socket.items()})
                socket += 1
            structures.append(structure)
        return replace(self, structures=structures)


def _socket_caches(base, l3_kilobytes):
    return [Cache(base, "L1 Cache", 1, 64), Cache(base + 1, "L2 Cache", 2, 1024),
            Cache(base + 2, "L3 Cache", 3, l3_kilobytes)]


def _two_sockets(cpu, processor, l3_kilobytes):
    caches = [_socket_caches(0x0700 + 0x10 * i, kb) for i, kb in enumerate(l3_kilobytes)]
    processors = [replace(processor, handle=0x0400 + i, socket=f"CPU{i + 1}",
                          caches=tuple(c.handle for c in caches[i])) for i in range(2)]
    return Machine(cpu, sockets=2, cores=2,
                   structures=processors + [c for socket in caches for c in socket])


INTEL_TWO_SOCKETS = _two_sockets(INTEL_CPU, Processor(
    handle=0, socket="", manufacturer="Intel(R) Corporation",
    version="Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz", family="Xeon", signature=0x00050654,
    features=0xBFEBFBFF, current_mhz=2100, max_mhz=3700, external_mhz=100, cores=2, threads=2),
    l3_kilobytes=(22528, 11264))

AMD_TWO_SOCKETS = _two_sockets(AMD_CPU, Processor(
    handle=0, socket="", manufacturer="AMD", version="AMD EPYC 7281 16-Core Processor",
    family="Zen", signature=0x00800F12, features=0x178BFBFF, current_mhz=2100, max_mhz=2700,
    external_mhz=100, cores=2, threads=2),
    l3_kilobytes=(32768, 16384))


def old_processor(cpu, lacks):
    """A one-socket, one-core machine of an old processor model, with QEMU's own SMBIOS tables."""
    return Machine(cpu, sockets=1, cores=1, old=True, lacks=tuple(lacks))
