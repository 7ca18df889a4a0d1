// Keeps the compiler from proving a workload's results and dropping the work: the memory behind
// `data` counts as read and written at this point, so every store before it is done and every
// load after it reads memory again.
#pragma once

inline void KeepInMemory(const void* data) { asm volatile("" : : "g"(data) : "memory"); }
