// The reference model of the SIMD checks: one member per modelled instruction, computing every
// operand lane of the bound arrays with ordinary integer and floating-point arithmetic. The first
// operand takes the role of the destination register, the second that of the source.
#pragma once

#include <cstdint>

#include "processor_tests/simd/llmmxtest.h"
#include "processor_tests/simd/simdArray.h"

class simdMathControlCase {
 public:
  simdMathControlCase(const simdArray& firstOperand, const simdArray& secondOperand,
                      const simdArray& resultArray)
      : first(firstOperand), second(secondOperand), result(resultArray) {}

  // true means error (arrays of different geometry, unknown opcode); false means the result array
  // now holds the model's result.
  bool Calculate(llmmxtest::opcode op);
  // How the processor's result for `op` is compared with the model's: with the rounding rule where
  // the model computes floating-point values (arithmetic, square root, maximum and minimum,
  // conversions into a floating-point format), exactly for every other form.
  static simdArray::ByteRule ComparisonFor(llmmxtest::opcode op);

  // The members that take a bool compute the XMM form when it is true.
  void PADDB(bool xmm);
  void PADDW(bool xmm);
  void PADDD(bool xmm);
  void PADDSB(bool xmm);
  void PADDSW(bool xmm);
  void PADDUSB(bool xmm);
  void PADDUSW(bool xmm);
  void PSUBB();
  void PSUBW();
  void PSUBD();
  void PSUBSB(bool xmm);
  void PSUBSW(bool xmm);
  void PSUBUSB(bool xmm);
  void PSUBUSW(bool xmm);
  void PMULHW(bool xmm);
  void PMULLW(bool xmm);
  void PMADDWD(bool xmm);
  void PAND(bool xmm);
  void PANDN(bool xmm);
  void POR(bool xmm);
  void PXOR(bool xmm);
  void PSLLW(bool xmm);
  void PSLLD(bool xmm);
  void PSLLQ(bool xmm);
  void PSRLW(bool xmm);
  void PSRLD(bool xmm);
  void PSRLQ(bool xmm);
  void PSRAW(bool xmm);
  void PSRAD(bool xmm);
  void PACKSSWB(bool xmm);
  void PACKSSDW(bool xmm);
  void PACKUSWB(bool xmm);
  void PUNPCKHBW(bool xmm);
  void PUNPCKHWD(bool xmm);
  void PUNPCKHDQ(bool xmm);
  void PUNPCKLBW(bool xmm);
  void PUNPCKLWD(bool xmm);
  void PUNPCKLDQ(bool xmm);
  void PCMPEQB();
  void PCMPEQW();
  void PCMPEQD();
  void PCMPGTB();
  void PCMPGTW();
  void PCMPGTD();
  void MOVQ(bool xmm);
  void ADDPD();
  void ADDSD();
  void ANDNPD();
  void ANDPD();
  void CVTDQ2PD();
  void CVTPD2PS();
  void CVTPS2PD();
  void CVTSD2SS();
  void CVTSS2SD();
  void CVTTPD2DQ();
  void DIVPD();
  void DIVSD();
  void MAXPD();
  void MAXSD();
  void MINPD();
  void MINSD();
  void MOVAPD();
  void MOVDQA();
  void MOVDQU();
  void MOVSD();
  void MOVUPD();
  void MULPD();
  void MULSD();
  void ORPD();
  void PADDQ();
  void PMULUDQ();
  void SQRTPD();
  void SQRTSD();
  void SUBPD();
  void SUBSD();
  void UNPCKHPD();
  void UNPCKLPD();
  void XORPD();
  void ADDSS();
  void ANDNPS();
  void ANDPS();
  void CVTPD2DQ();
  void DIVPS();
  void DIVSS();
  void MAXPS();
  void MAXSS();
  void MINPS();
  void MINSS();
  void MOVHLPS();
  void MOVLHPS();
  void MOVSS();
  void MOVUPS();
  void MULPS();
  void MULSS();
  void ORPS();
  void PAVGB();
  void PAVGW();
  void PMAXSW();
  void PMAXUB();
  void PMINSW();
  void PMINUB();
  void PMULHUW();
  void XORPS();
  void PUNPCKHQDQ();
  void PUNPCKLQDQ();
  void SQRTPS();
  void SQRTSS();
  void SUBPS();
  void SUBSS();
  void CVTTPS2DQ();
  void CVTPS2DQ();
  // The bound operand and result data, and the bytes an MMX (8-byte lanes) or XMM (16-byte lanes)
  // form covers; public for the lane helpers of the model's source.
  struct Extent {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint8_t* result;
    std::uint32_t bytes;
    std::uint32_t laneBytes;
  };

 private:
  Extent Lanes(bool xmm) const;

  const simdArray& first;
  const simdArray& second;
  const simdArray& result;
};
