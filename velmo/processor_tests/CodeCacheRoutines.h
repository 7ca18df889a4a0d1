// The machine-code routines of the cache test. Each copies a small code template to the start of
// one process-wide writable and executable area, serialises the processor (cpuid, then mfence),
// and calls the copied code with the address of a signed 32-bit counter in EAX. What the counter
// ends at shows which code the processor really executed: the bytes just written, or a stale copy
// from its instruction cache or prefetch queue. The routines share the area and are not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t kSelfModCodeAreaSize = 8192;

// The area, page-aligned, mapped on first use and released when the process ends or the library
// is unloaded. Throws QvsError "Unable to allocate the code area" when the system refuses memory
// that is both writable and executable.
unsigned char* selfmod_code_area();

// Four increments of the counter: + 4.
std::vector<unsigned char> CodeCacheRepTest1Template();
// Four nops, then four decrements: - 4.
std::vector<unsigned char> CodeCacheRepTest2Template();
// An increment, then 13 blocks that each copy the increment before them over the decrement after
// them just before it runs: + 14 when the rewritten code runs, - 12 when the stale decrements do.
// The blocks address the area absolutely, so the template is built for the area at `area`.
std::vector<unsigned char> SelfModTestTemplate(std::uint32_t area);

// Copies `code` byte by byte to the start of the area, serialises the processor and calls it.
void RunCodeTemplate(const std::vector<unsigned char>& code, int* counter);

void CodeCacheRepTest1(int* counter);
void CodeCacheRepTest2(int* counter);
void SelfModTest(int* counter);
