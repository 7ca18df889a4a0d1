#pragma once

#include <string>

#include "hostapi/QvsError.h"

// The error that stands for anything raised that is not a QvsError.
inline QvsError InternalError(const std::string& detail) {
  QvsError error("Quorvel Diagnostics internal error", detail, "");
  error.CrossReference("frontEnd", "frontEnd");
  return error;
}
