/* Variants of the general register check with a fault after one operation, for the tests. */
#include "processor_tests/simd/GenRegTest.inc"

        .text
        GEN_REG_TEST llGenRegTestFaultAddEdi, add, edi
        GEN_REG_TEST llGenRegTestFaultSubtractEbx, subtract, ebx
        GEN_REG_TEST llGenRegTestFaultWideLow, wide, eax
        GEN_REG_TEST llGenRegTestFaultWideHigh, wide, edx
        GEN_REG_TEST llGenRegTestFaultMultiplyEsi, multiply, esi
        GEN_REG_TEST llGenRegTestFaultQuotient, divide, eax
        GEN_REG_TEST llGenRegTestFaultRemainder, divide, edx

        .section .note.GNU-stack, "", @progbits
