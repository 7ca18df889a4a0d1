/*
 * Registers the class for state files and sets up its texts and flags; a run ignores its command
 * and returns ReportNotImplemented's result.
 */
#include "processor_tests/CacheSizeTest.h"

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/Translator.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/ProcessorTestSteps.h"

// Registering default-constructs a test to ask its class name, so that constructor must work
// during library loading.
VELMO_EXPORT ClassRegistrar<CacheSizeTest> CacheSizeTestClassRegistrar;

CacheSizeTest::CacheSizeTest(CPUDevice* owner) : Test(cpuxml::cacheSizeTest, owner) {
  caption = Translate("Cache Size Test");
  description = Translate("This test verifies the cache size");
  quick = true;
  complete = true;
  fieldtest = true;
}

void CacheSizeTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

bool CacheSizeTest::DoRun(XmlObject const&) { return ReportNotImplemented(*this); }
