// Fuzzes the SMBIOS table decoder with an entry point and a structure table. Input: one byte giving
// the entry point's length, the entry point, then the table. Decides: the decoder either refuses
// the entry point or gives XML that parses, and identification over that XML, as the host would
// hand it to discovery, answers in XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FaultPlatform.h"
#include "FuzzSupport.h"
#include "boundary/Exports.h"
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

namespace {

faults::FaultPlatform* platform = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform =
      &faults::InstallFaultPlatform(std::string(QVS_FIXTURES_DIR) + "/platforms/two-sockets.xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t entryLength = data[0] < size - 1 ? data[0] : size - 1;
  const qvs::Bytes entryPoint(data + 1, data + 1 + entryLength);
  const qvs::Bytes table(data + 1 + entryLength, data + size);
  const auto xml = qvs::DecodeSmbiosTables(entryPoint, table);
  if (!xml) return 0;
  fuzz::RequireXml(*xml, "decoded SMBIOS XML");
  // Every dvmGetSmbiosInfo of this identification answers the decoded tables.
  platform->SetSmbiosFailure(*xml);
  platform->Arm(faults::Operation::smbios, 1, true);
  fuzz::StartComponent();
  fuzz::Send("<id/>");
  Uninitialize(nullptr);
  return 0;
}
