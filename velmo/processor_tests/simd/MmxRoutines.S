/* llMMXBinaryRegMemMM0 ... MM7: for opcodes 0 to 44, per 8-byte lane, MMn <- first operand,
   MMn <- instruction(MMn, second operand in memory), result <- MMn. The instruction forms with a
   32-bit memory source (PUNPCKL*) read only the low 4 bytes of the second lane by themselves.
   The opcode is decoded once through a table of offsets relative to a local label, which keeps
   the code position-independent; the loop of each opcode holds only its instruction. Arguments
   (cdecl): first, second, result, count, opcode; EBX, ESI and EDI are restored, EMMS ends every
   call so that x87 code after it finds an empty register stack. */
#include "processor_tests/simd/OpcodeRows.inc"

        .text

.macro MMX_ROUTINE reg
        .globl  llMMXBinaryRegMemMM\reg
        .type   llMMXBinaryRegMemMM\reg, @function
        .p2align 4
llMMXBinaryRegMemMM\reg:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %esi
        movl    20(%esp), %edx
        movl    24(%esp), %edi
        movl    28(%esp), %ecx
        movl    32(%esp), %eax
        cmpl    $44, %eax
        ja      .Lmmx\reg\()_unknown
        testl   %ecx, %ecx
        jz      .Lmmx\reg\()_done
        call    .Lmmx\reg\()_base
.Lmmx\reg\()_base:
        popl    %ebx
        addl    .Lmmx\reg\()_table - .Lmmx\reg\()_base(%ebx,%eax,4), %ebx
        jmp     *%ebx

  .macro OPCODE_ROW value, instruction
    .if \value <= 44
        .p2align 4
.Lmmx\reg\()_op\value:
        movq    (%esi), %mm\reg
        \instruction (%edx), %mm\reg
        movq    %mm\reg, (%edi)
        addl    $8, %esi
        addl    $8, %edx
        addl    $8, %edi
        decl    %ecx
        jnz     .Lmmx\reg\()_op\value
        jmp     .Lmmx\reg\()_done
    .endif
  .endm
        OPCODE_ROWS
  .purgem OPCODE_ROW

        .p2align 2
.Lmmx\reg\()_table:
  .macro OPCODE_ROW value, instruction
    .if \value <= 44
        .long   .Lmmx\reg\()_op\value - .Lmmx\reg\()_base
    .endif
  .endm
        OPCODE_ROWS
  .purgem OPCODE_ROW

.Lmmx\reg\()_done:
        xorl    %eax, %eax
        jmp     .Lmmx\reg\()_return
.Lmmx\reg\()_unknown:
        movl    $1, %eax
.Lmmx\reg\()_return:
        emms
        popl    %edi
        popl    %esi
        popl    %ebx
        ret
        .size   llMMXBinaryRegMemMM\reg, . - llMMXBinaryRegMemMM\reg
.endm

        MMX_ROUTINE 0
        MMX_ROUTINE 1
        MMX_ROUTINE 2
        MMX_ROUTINE 3
        MMX_ROUTINE 4
        MMX_ROUTINE 5
        MMX_ROUTINE 6
        MMX_ROUTINE 7

        .section .note.GNU-stack, "", @progbits
