"""Crafted SMBIOS structures for the lab guests, in the published binary layouts.

QEMU adds each file given with -smbios file= to the guest's table as it is, and builds no
structure of a type that a file supplies, so crafted processor structures replace QEMU's own (whose
cache links are 0xFFFF) and can link to crafted cache structures. One structure per file: a file
holding several damaged the table.
"""

import struct
from dataclasses import dataclass

PROCESSOR_FAMILY = {"Xeon": 0xB3, "Zen": 0x6B, "Other": 0x01}


def _strings(*texts):
    """The string set after the formatted area, and the index of each text (0 for none)."""
    present = [t for t in texts if t]
    indices = [present.index(t) + 1 if t else 0 for t in texts]
    data = b"".join(t.encode("ascii") + b"\0" for t in present) + b"\0"
    return (data if present else b"\0\0"), indices


def _cache_size_word(kilobytes):
    # 1 KB units up to 32767 KB, else 64 KB units with bit 15 set.
    return kilobytes if kilobytes < 0x8000 else 0x8000 | (kilobytes // 64)


@dataclass
class Cache:
    handle: int
    designation: str
    level: int
    kilobytes: int

    def encode(self):
        strings, (designation,) = _strings(self.designation)
        configuration = 0x0180 | (self.level - 1)  # enabled, internal, write-back
        size = _cache_size_word(self.kilobytes)
        formatted = struct.pack("<BBHBHHHHHBBBB", 7, 0x13, self.handle, designation,
                                configuration, size, size, 0x0002, 0x0002, 0, 0x05, 0x05, 0x08)
        return formatted + strings


@dataclass
class Processor:
    handle: int
    socket: str
    manufacturer: str
    version: str
    family: str
    signature: int  # CPUID leaf 1 EAX
    features: int  # CPUID leaf 1 EDX
    current_mhz: int
    max_mhz: int
    external_mhz: int
    cores: int
    threads: int
    caches: tuple = (0xFFFF, 0xFFFF, 0xFFFF)  # L1, L2, L3 handles
    populated: bool = True

    def encode(self):
        strings, (socket, manufacturer, version) = _strings(self.socket, self.manufacturer,
                                                            self.version)
        status = 0x41 if self.populated else 0x00  # populated, processor enabled
        formatted = struct.pack(
            "<BBHBBBBIIBBHHHBBHHHBBBBBBHH", 4, 0x2A, self.handle, socket, 3,
            PROCESSOR_FAMILY[self.family], manufacturer, self.signature, self.features, version,
            0, self.external_mhz, self.max_mhz, self.current_mhz, status, 0x02, *self.caches,
            0, 0, 0, self.cores, self.cores, self.threads, 0x0004, PROCESSOR_FAMILY[self.family])
        return formatted + strings
