"""Which instruction classes a guest's user code used, read from QEMU's in_asm log.

Software emulation runs an MMX, SSE or SSE2 instruction even where the emulated processor's CPUID
denies the class, so a guest cannot show by a fault that such an instruction ran. The log of every
block of user code QEMU translated shows it instead: each instruction once per translation, as
"0xADDRESS:  [BYTES]  MNEMONIC OPERANDS".
"""

import re

INSTRUCTION = re.compile(r"^0x[0-9a-f]+:\s+(?:[0-9a-f]{2} )*\s*([a-z][a-z0-9.]*)\s*(.*)$")

# The SSE instructions on XMM registers; every other instruction on an XMM register is SSE2 or
# later.
SSE_ON_XMM = {
    "movaps", "movups", "movss", "movlps", "movhps", "movhlps", "movlhps", "movmskps", "movntps",
    "addps", "addss", "subps", "subss", "mulps", "mulss", "divps", "divss", "sqrtps", "sqrtss",
    "rcpps", "rcpss", "rsqrtps", "rsqrtss", "maxps", "maxss", "minps", "minss", "andps",
    "andnps", "orps", "xorps", "cmpps", "cmpss", "comiss", "ucomiss", "shufps", "unpcklps",
    "unpckhps", "cvtpi2ps", "cvtps2pi", "cvttps2pi", "cvtsi2ss", "cvtss2si", "cvttss2si",
}
# Without XMM operands: SSE's fence, prefetches and control register, and SSE's additions on MMX
# registers; SSE2's fences, cache flush, non-temporal store and quadword forms on MMX registers.
SSE_OTHER = {"sfence", "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", "ldmxcsr",
             "stmxcsr", "pavgb", "pavgw", "pmaxsw", "pmaxub", "pminsw", "pminub", "pmulhuw",
             "psadbw", "pshufw", "pextrw", "pinsrw", "pmovmskb", "movntq", "maskmovq"}
SSE2_OTHER = {"lfence", "mfence", "clflush", "movnti", "paddq", "psubq", "pmuludq", "movq2dq",
              "movdq2q"}


def classes(mnemonic, operands):
    """The instruction classes that one instruction needs."""
    needed = set()
    xmm = "%xmm" in operands
    if xmm:
        sse = mnemonic in SSE_ON_XMM or (mnemonic.startswith("cmp") and
                                         mnemonic.endswith(("ps", "ss")))
        needed.add("sse" if sse else "sse2")
    if re.search(r"%mm\d", operands) or mnemonic in ("emms", "femms"):
        needed.add("mmx")
    if mnemonic in SSE2_OTHER:
        needed.add("sse2")
    elif mnemonic in SSE_OTHER and not xmm:
        needed.add("sse")
    return needed


def used(log_path, of_classes):
    """For each of the classes, up to three log lines of instructions that need it."""
    found = {name: [] for name in of_classes}
    with open(log_path, errors="replace") as log:
        for line in log:
            match = INSTRUCTION.match(line.strip())
            if not match:
                continue
            for name in classes(match.group(1), match.group(2)) & set(of_classes):
                if len(found[name]) < 3:
                    found[name].append(line.strip())
    return found
