// The operand and result container of the SIMD checks: records of 16 or 32 bytes viewed as
// little-endian lanes, with its own generator for the fillers and a comparison that tolerates the
// rounding differences of floating-point results.
#pragma once

#include <cstdint>
#include <memory>

#include "hostapi/Utilities.h"

class simdArray : public cRandomNumber {
 public:
  enum RegisterSize : std::uint32_t { MMX_SIZE = 16, SSE_SIZE = 32 };

  simdArray(RegisterSize recordSize, std::uint32_t recordCount);
  ~simdArray() override;
  simdArray(const simdArray&) = delete;
  simdArray& operator=(const simdArray&) = delete;

  void Randomize();
  // One number not above `limit` in each low doubleword, zero in each high doubleword.
  void RandomizeByQWORD(unsigned int limit);
  // Lane k of the 64-bit lanes holds the double (base + 2.34214) + k.
  void floatRandomize(double base) const;
  void Zero() const;
  bool CopyData(const simdArray& from) const;
  void DumpWord() const;
  // How two result bytes may differ: not at all, or as a floating-point result rounded
  // differently in its last bit (or its sign) may: by 1 or 255, or this byte 128 above the other.
  enum class ByteRule { exact, rounding };
  // Byte comparison under the rounding rule for 32-byte records and the exact one for 16-byte
  // records.
  bool operator==(const simdArray& other) const;
  // Byte comparison under the given rule, whatever the record size.
  bool Matches(const simdArray& other, ByteRule rule) const;

  RegisterSize GetRegisterSize() const { return recordSize; }
  std::uint32_t GetRecordCount() const { return recordCount; }
  std::uint32_t SizeInBytes() const { return data ? recordSize * recordCount : 0; }
  std::uint8_t* GetData() const { return data.get(); }
  bool SameGeometry(const simdArray& other) const {
    return recordSize == other.recordSize && recordCount == other.recordCount;
  }

 private:
  RegisterSize recordSize;
  std::uint32_t recordCount;
  std::unique_ptr<std::uint8_t[]> data;
};
