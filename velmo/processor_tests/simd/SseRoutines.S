/* SseBinaryRegMemMM1 ... MM7: for opcodes 45 to 149, per 16-byte lane, XMMn <- first operand and
   XMM0 <- second operand (unaligned loads), XMMn <- instruction(XMMn, XMM0) in register form (the
   moves too, so the aligned moves need no alignment), result <- XMMn (unaligned store). The
   opcode is decoded once through a table of offsets relative to a local label (position-
   independent); each opcode's loop holds only its instruction. Arguments (cdecl): first, second,
   result, count, opcode; EBX, ESI and EDI are restored; MXCSR is left as the caller set it. */
#include "processor_tests/simd/OpcodeRows.inc"

        .text

.macro SSE_ROUTINE reg
        .globl  SseBinaryRegMemMM\reg
        .type   SseBinaryRegMemMM\reg, @function
        .p2align 4
SseBinaryRegMemMM\reg:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %esi
        movl    20(%esp), %edx
        movl    24(%esp), %edi
        movl    28(%esp), %ecx
        movl    32(%esp), %eax
        subl    $45, %eax
        cmpl    $104, %eax
        ja      .Lsse\reg\()_unknown
        testl   %ecx, %ecx
        jz      .Lsse\reg\()_done
        call    .Lsse\reg\()_base
.Lsse\reg\()_base:
        popl    %ebx
        addl    .Lsse\reg\()_table - .Lsse\reg\()_base(%ebx,%eax,4), %ebx
        jmp     *%ebx

  .macro OPCODE_ROW value, instruction
    .if \value >= 45
        .p2align 4
.Lsse\reg\()_op\value:
        movdqu  (%esi), %xmm\reg
        movdqu  (%edx), %xmm0
        \instruction %xmm0, %xmm\reg
        movdqu  %xmm\reg, (%edi)
        addl    $16, %esi
        addl    $16, %edx
        addl    $16, %edi
        decl    %ecx
        jnz     .Lsse\reg\()_op\value
        jmp     .Lsse\reg\()_done
    .endif
  .endm
        OPCODE_ROWS
  .purgem OPCODE_ROW

        .p2align 2
.Lsse\reg\()_table:
  .macro OPCODE_ROW value, instruction
    .if \value >= 45
        .long   .Lsse\reg\()_op\value - .Lsse\reg\()_base
    .endif
  .endm
        OPCODE_ROWS
  .purgem OPCODE_ROW

.Lsse\reg\()_done:
        xorl    %eax, %eax
        jmp     .Lsse\reg\()_return
.Lsse\reg\()_unknown:
        movl    $1, %eax
.Lsse\reg\()_return:
        popl    %edi
        popl    %esi
        popl    %ebx
        ret
        .size   SseBinaryRegMemMM\reg, . - SseBinaryRegMemMM\reg
.endm

        SSE_ROUTINE 1
        SSE_ROUTINE 2
        SSE_ROUTINE 3
        SSE_ROUTINE 4
        SSE_ROUTINE 5
        SSE_ROUTINE 6
        SSE_ROUTINE 7

        .section .note.GNU-stack, "", @progbits
