// What the fuzzing harnesses share: the scripted platform they run on, the component started as a
// host starts it, and the one rule every harness applies to what comes back: text the component
// or the host library hands out must parse as XML, or the run stops as a finding. The one
// exception: the commands that answer nothing reply with empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostapi/XmlObject.h"

namespace fuzz {

// Installs the scripted platform of the platform file `path` for the whole process.
void InstallPlatformFile(const std::string& path);

// Parses `text` as XML; a text that does not parse ends the process as a finding named `what`.
XmlObject RequireXml(const std::string& text, const char* what);

// Ends the process as a finding: `what` went wrong.
[[noreturn]] void Finding(const std::string& what);

// Sends a command through the exported functions, checks the reply is XML (or empty, as the
// commands that answer nothing reply) and releases it.
XmlObject Send(const std::string& command);

// The callback the harnesses register: every event must be XML; it answers nothing.
char* CheckingCallback(const char* eventXml);

// Initialize with `settings` (the element's text), then the checking callback.
void StartComponent(const std::string& settings = "<init/>");

// A private temporary file path for this process, ending in `suffix`.
std::string TemporaryPath(const std::string& suffix);

// Writes `size` bytes to `path`, replacing it.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
