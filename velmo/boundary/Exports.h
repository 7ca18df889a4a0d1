// The library's interface to a diagnostics host: plain C functions taking and returning XML text,
// the one component behind them and the stacks that own returned texts until the host releases
// them. No exception ever leaves these functions.
#pragma once

#include <deque>
#include <string>

#include "Export.h"
#include "Version.h"
#include "boundary/TestComponent.h"
#include "hostapi/DataRepository.h"

inline constexpr const char* kDiagVersionElement = "<diagVersion>" VELMO_VERSION "</diagVersion>";

extern "C" {
VELMO_EXPORT extern TestComponent* pTestComponent;
VELMO_EXPORT extern std::deque<char*> executeXMLCommandResultStack;
VELMO_EXPORT extern std::deque<char*> setCallbackResultStack;
VELMO_EXPORT extern const char qvs_version[];

VELMO_EXPORT void Initialize(const char* xml);
VELMO_EXPORT void Uninitialize(const char* xml);
VELMO_EXPORT bool IsInitialized();
VELMO_EXPORT const char* ExecuteXMLCommand(const char* xml);
VELMO_EXPORT void FreeLastExecuteXMLCommandResult();
VELMO_EXPORT const char* SetCallback(EventCallback callback);
VELMO_EXPORT void FreeLastSetCallbackResult();
VELMO_EXPORT void SetDataRepositoryProvider(DataRepositoryProvider provider);
VELMO_EXPORT void InitializeTCTranslator(const char* path);
VELMO_EXPORT void CreateTestComponentFailureLogFile(const std::string& libraryName);
}

// Supplied by the concrete component.
VELMO_EXPORT TestComponent* CreateTestComponent(const std::string& initializationXml);
VELMO_EXPORT std::string UninitializedTCException();
