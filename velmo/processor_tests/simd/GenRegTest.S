/* llGenRegTest(failureKind): the general register check of GenRegTest.inc, without a fault. */
#include "GenRegTest.inc"

        .text
        GEN_REG_TEST llGenRegTest

        .section .note.GNU-stack, "", @progbits
