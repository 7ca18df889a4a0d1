/* llGenRegTest(failureKind): integer addition, subtraction, multiplication and division with fixed
   operands and results in every general register but ESP and EBP. Each pair check runs for every
   ordered pair (D, S) of distinct registers, D and S in the order EAX, EBX, ECX, EDX, ESI, EDI.
   The first wrong result stores 1 in *failureKind and returns 0; otherwise returns 1. All general
   registers are restored; ESP does not move between the checks, so the argument stays at a fixed
   offset for the failure path. */

        .text

.macro EACH_PAIR check
  .irp d, eax, ebx, ecx, edx, esi, edi
    .irp s, eax, ebx, ecx, edx, esi, edi
      .ifnc \d, \s
        \check \d, \s
      .endif
    .endr
  .endr
.endm

.macro ADD_PAIR d, s
        movl    $0x01234567, %\d
        movl    $0x76543210, %\s
        addl    %\s, %\d
        cmpl    $0x77777777, %\d
        jne     .Lgen_failed
.endm

.macro SUBTRACT_PAIR d, s
        movl    $0x1108BAEB, %\d
        movl    $0xD00DF00D, %\s
        subl    %\s, %\d
        cmpl    $0x40FACADE, %\d
        jne     .Lgen_failed
.endm

.macro MULTIPLY_PAIR d, s
        movl    $0x2BADF00D, %\d
        movl    $0x1FABD00D, %\s
        imull   %\s, %\d
        cmpl    $0x768EC0A9, %\d
        jne     .Lgen_failed
.endm

/* EDX:EAX <- EAX * R, signed; with R = EDX the multiplier is loaded before EAX. */
.macro WIDE_MULTIPLY r
        movl    $0x2BADF00D, %\r
        movl    $0x1FABD00D, %eax
        imull   %\r
        cmpl    $0x768EC0A9, %eax
        jne     .Lgen_failed
        cmpl    $0x056760C0, %edx
        jne     .Lgen_failed
.endm

.macro DIVIDE r
        movl    $0xFEDBED22, %\r
        movl    $0xBEADFEED, %edx
        movl    $0x12345678, %eax
        divl    %\r
        cmpl    $0xBF8884C2, %eax
        jne     .Lgen_failed
        cmpl    $0x31351AB4, %edx
        jne     .Lgen_failed
.endm

        .globl  llGenRegTest
        .type   llGenRegTest, @function
        .p2align 4
llGenRegTest:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        EACH_PAIR ADD_PAIR
        EACH_PAIR SUBTRACT_PAIR
  .irp r, ebx, ecx, edx, esi, edi
        WIDE_MULTIPLY \r
  .endr
        EACH_PAIR MULTIPLY_PAIR
  .irp r, ebx, ecx, esi, edi
        DIVIDE \r
  .endr
        movl    $1, %eax
        jmp     .Lgen_return
.Lgen_failed:
        movl    20(%esp), %eax
        movl    $1, (%eax)
        xorl    %eax, %eax
.Lgen_return:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   llGenRegTest, . - llGenRegTest

        .section .note.GNU-stack, "", @progbits
