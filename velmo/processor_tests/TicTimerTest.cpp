/*
 * Sets the test's XML identity, translated texts and flags at construction, registers the class
 * through one namespace-scope object, and answers each run by passing itself to
 * ReportNotImplemented without reading the command; copying goes through CopyTestFrom.
 */
#include "processor_tests/TicTimerTest.h"

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/Translator.h"
#include "persistence/ClassRegistrar.h"
#include "processor_tests/ProcessorTestSteps.h"

VELMO_EXPORT ClassRegistrar<TicTimerTest> TicTimerTestClassRegistrar;

TicTimerTest::TicTimerTest(CPUDevice* owner) : Test(cpuxml::ticTimerTest, owner) {
  caption = Translate("TIC Timer Test");
  description = Translate("This test verifies that the tic timer is operational");
  quick = true;
  complete = true;
  fieldtest = true;
}

void TicTimerTest::CopyFromPointer(Persistent const* other) { CopyTestFrom(*this, other); }

bool TicTimerTest::DoRun(XmlObject const&) { return ReportNotImplemented(*this); }
