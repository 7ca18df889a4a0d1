/*
 * Stores, loads and copies the description of a device's interface, and registers the class
 * through a global registrar.
 */
#include "framework/Interface.h"

#include "Export.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"

VELMO_EXPORT ClassRegistrar<Interface> InterfaceClassRegistrar;

Interface::Interface(const std::string& name_, const std::string& caption_,
                     const std::string& description_, InterfaceRole role_)
    : name(name_), caption(caption_), description(description_), role(role_) {}

// Reading and writing share this field order, so changing it breaks data already stored.
void Interface::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  persist::Text(stream, dir, name);
  persist::Text(stream, dir, caption);
  persist::Text(stream, dir, description);
  persist::Number(stream, dir, role);
}

// Null or an object of another type leaves this one unchanged.
void Interface::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const Interface*>(other);
  if (source && source != this) *this = *source;
}
