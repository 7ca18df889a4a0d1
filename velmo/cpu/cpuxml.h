// The XML names of the processor component: test, property, parameter and device class names.
#pragma once

namespace cpuxml {
#define CPUXML(constant, text) inline constexpr const char* constant = text;
#include "cpu/cpuxml_names.inc"
#undef CPUXML
}  // namespace cpuxml
