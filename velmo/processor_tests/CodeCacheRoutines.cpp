/*
 * Builds three short x86 routines as byte vectors and runs each from one writable and executable
 * area. A template goes through RunCodeTemplate to the assembler helper, which copies it over the
 * previous one, serialises and calls it with the counter's address in EAX. The area is mapped once
 * and shared, so two runs must not overlap. The self-modifying template holds absolute addresses
 * within the area, so it must be built for the very place where it will run.
 */
#include "processor_tests/CodeCacheRoutines.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cpu/CpuId.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"

// Saves every general register (the copied code clobbers EBX, which holds the GOT pointer of
// position-independent code), copies the template, serialises and calls the area. mfence needs
// SSE2, so it is skipped on a processor without it; cpuid alone serialises there.
// void velmo_run_code_template(const unsigned char* code, unsigned length, unsigned char* area,
//                              int* counter, int fence)
asm(R"(
  .pushsection .text
  .p2align 4
  .globl velmo_run_code_template
  .hidden velmo_run_code_template
  .type velmo_run_code_template, @function
velmo_run_code_template:
  pushal
  movl 36(%esp), %esi
  movl 40(%esp), %ecx
  movl 44(%esp), %edi
1:
  testl %ecx, %ecx
  jz 2f
  movb (%esi), %al
  movb %al, (%edi)
  incl %esi
  incl %edi
  decl %ecx
  jmp 1b
2:
  movl $1, %eax
  cpuid
  cmpl $0, 52(%esp)
  je 3f
  mfence
3:
  movl 48(%esp), %eax
  call *44(%esp)
  popal
  ret
  .size velmo_run_code_template, .-velmo_run_code_template
  .popsection
)");

// C linkage keeps the name equal to the assembler label. The eight saved registers and the return
// address take 36 bytes, which is why the helper finds `code` at 36(%esp).
extern "C" void velmo_run_code_template(const unsigned char* code, unsigned int length,
                                        unsigned char* area, int* counter, int fence);

namespace {

constexpr unsigned char kIncrement[] = {0xFF, 0x00};  // inc dword [eax]
constexpr unsigned char kDecrement[] = {0xFF, 0x08};  // dec dword [eax]
constexpr unsigned char kNop = 0x90;
constexpr unsigned char kRet = 0xC3;
constexpr unsigned char kLoadBx[] = {0x66, 0x8B, 0x1D};   // mov bx, word [address]
constexpr unsigned char kStoreBx[] = {0x66, 0x89, 0x1D};  // mov word [address], bx
constexpr int kSelfModBlocks = 13;
// A 7-byte load, a 7-byte store and a 2-byte decrement; the addresses in SelfModTestTemplate are
// right only while a block adds up to this.
constexpr std::uint32_t kBlockSize = 16;

class CodeArea {
 public:
  CodeArea() {
    void* mapped = mmap(nullptr, kSelfModCodeAreaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      // Kept instead of thrown, so the static object still counts as built and later calls report
      // this refusal without mapping again.
      refusal_ = std::strerror(errno);
    } else {
      base_ = static_cast<unsigned char*>(mapped);
    }
  }
  ~CodeArea() {
    if (base_) munmap(base_, kSelfModCodeAreaSize);
  }
  // A copy would unmap the same area a second time.
  CodeArea(const CodeArea&) = delete;
  CodeArea& operator=(const CodeArea&) = delete;

  unsigned char* Base() const {
    if (!base_) {
      throw QvsError("Unable to allocate the code area",
                     strprintf("mmap of %u writable and executable bytes: %s",
                               static_cast<unsigned int>(kSelfModCodeAreaSize), refusal_.c_str()),
                     "");
    }
    return base_;
  }

 private:
  unsigned char* base_ = nullptr;
  std::string refusal_;
};

template <std::size_t N>
void Append(std::vector<unsigned char>& code, const unsigned char (&bytes)[N]) {
  code.insert(code.end(), bytes, bytes + N);
}

void AppendAddress(std::vector<unsigned char>& code, std::uint32_t address) {
  // Low byte first, as x86 encodes an address: 0x12345678 becomes 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8)
    code.push_back(static_cast<unsigned char>(address >> shift));
}

}  // namespace

unsigned char* selfmod_code_area() {
  static const CodeArea area;
  return area.Base();
}

std::vector<unsigned char> CodeCacheRepTest1Template() {
  std::vector<unsigned char> code;
  for (int i = 0; i < 4; ++i) Append(code, kIncrement);
  code.push_back(kRet);
  return code;
}

std::vector<unsigned char> CodeCacheRepTest2Template() {
  // The nops lie over the first two increments of the first routine. If its stale bytes ran here,
  // a counter at 4 would go to 8 instead of 0.
  std::vector<unsigned char> code(4, kNop);
  for (int i = 0; i < 4; ++i) Append(code, kDecrement);
  code.push_back(kRet);
  return code;
}

std::vector<unsigned char> SelfModTestTemplate(std::uint32_t area) {
  std::vector<unsigned char> code;
  Append(code, kIncrement);
  for (std::uint32_t k = 0; k < kSelfModBlocks; ++k) {
    // Starts at 16k + 2; the decrement it rewrites stays at 16(k + 1), right after the store.
    Append(code, kLoadBx);
    // BX carries two bytes, the length of one increment. Block 0 copies offset 0 to 16, and block
    // 1 copies the bytes now at 16 to 32, so each block relies on the one before.
    AppendAddress(code, area + kBlockSize * k);
    Append(code, kStoreBx);
    AppendAddress(code, area + kBlockSize * (k + 1));
    Append(code, kDecrement);
  }
  code.push_back(kRet);
  return code;
}

void RunCodeTemplate(const std::vector<unsigned char>& code, int* counter) {
  // The helper copies without a bound of its own, so the length must be checked first.
  if (code.size() > kSelfModCodeAreaSize) throw std::length_error("code template too long");
  velmo_run_code_template(code.data(), static_cast<unsigned int>(code.size()), selfmod_code_area(),
                          counter, cpuUtilHasFeatureSSE2() ? 1 : 0);
}

void CodeCacheRepTest1(int* counter) { RunCodeTemplate(CodeCacheRepTest1Template(), counter); }

void CodeCacheRepTest2(int* counter) { RunCodeTemplate(CodeCacheRepTest2Template(), counter); }

void SelfModTest(int* counter) {
  RunCodeTemplate(SelfModTestTemplate(static_cast<std::uint32_t>(
                      reinterpret_cast<std::uintptr_t>(selfmod_code_area()))),
                  counter);
}
