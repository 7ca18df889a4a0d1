// Visibility of the host framework library's interface. The component is built with hidden
// visibility, so every host symbol it references must be declared with default visibility, or the
// linker would expect it inside libvelmo.so.
#pragma once

#define QVS_API __attribute__((visibility("default")))
