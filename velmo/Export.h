// The component is built with hidden visibility: only what carries VELMO_EXPORT is part of the
// library's interface (with the linker's version script as the final word).
#pragma once

#define VELMO_EXPORT __attribute__((visibility("default")))
