// Loading libraries through the dynamic loader, refusing the null handle (which the loader would
// take as the whole process), and the short names of library paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostapi/Utilities.h"
#include "runtime/DynamicLib.h"

namespace {

// The debug switch outlives the test, so it is turned off before the checks. Only the library's
// name is looked for, which leaves the rest of the message free to change.
TEST(DynamicLib, MissingLibraryGivesNoHandleAndADebugLine) {
  unsetenv("QVS_DEBUG_FILE");
  EnableDebugOutput(true);
  testing::internal::CaptureStderr();
  const DynamicLibHandle handle = OpenDynamicLib("libvelmo_missing_library.so");
  const std::string debug = testing::internal::GetCapturedStderr();
  EnableDebugOutput(false);
  EXPECT_EQ(handle, DLIB_NONE);
  EXPECT_NE(debug.find("libvelmo_missing_library.so"), std::string::npos) << debug;
}

TEST(DynamicLib, FindsAndCallsAFunctionOfTheMathematicsLibrary) {
  const DynamicLibHandle handle = OpenDynamicLib("libm.so.6");
  ASSERT_NE(handle, DLIB_NONE);
  void* const address = GetFnAddress(handle, "cos");
  ASSERT_NE(address, nullptr);
  double (*cosine)(double);
  // C++ does not guarantee a cast from an object pointer to a function pointer, so the address is
  // copied byte for byte; this needs both kinds to have the same size, as on POSIX.
  std::memcpy(&cosine, &address, sizeof cosine);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetFnAddress(handle, "velmo_no_such_function"), nullptr);
  CloseDynamicLib(handle);
}

TEST(DynamicLib, NoLibraryHasNoSymbolsAndClosesAsNothing) {
  // A search of the whole process would find malloc, so a null result shows that the handle itself
  // was refused.
  EXPECT_EQ(GetFnAddress(DLIB_NONE, "malloc"), nullptr) << "not a search of the whole process";
  CloseDynamicLib(DLIB_NONE);
}

// Directories go first, then a leading "lib", then everything from the first dot:
// "/opt/lib.d/libbar.so.2.1" becomes "libbar.so.2.1", then "bar". The dot in "lib.d" does not
// count, and "mylib" keeps its ending.
TEST(DynamicLib, GetLibNameGivesTheShortName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b/libvelmo.so.1", "velmo"},
      {"velmo", "velmo"},
      {"libfoo", "foo"},
      {"x/liba.so", "a"},
      {"lib", ""},
      {"/usr/lib/", ""},
      {"/opt/lib.d/libbar.so.2.1", "bar"},
      {"mylib.so", "mylib"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetLibName(c.path), c.name) << c.path;
  }
}

}  // namespace
