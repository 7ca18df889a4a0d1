#include "hostapi/Persistent.h"

#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"

// Stream encoding (docs/persistence.md): integers little-endian; a text is its byte count (4 bytes)
// and its bytes; an object in pointer form is a tag byte (0 null, 1 new object, 2 back-reference)
// followed, for a new object, by its class name, its version (4 bytes) and its fields, and for a
// back-reference by the 4-byte index of the object in the order objects were first written.

namespace {

enum PointerTag : std::uint8_t { kNull = 0, kNewObject = 1, kBackReference = 2 };

// Objects nest through the pointer and reference forms; beyond this depth a stream is taken to be
// hostile rather than letting the recursion exhaust the stack.
constexpr unsigned int kMaxNesting = 200;
constexpr std::uint32_t kMaxClassName = 256;
// Texts are read in pieces, so a damaged length costs no more memory than the stream really holds.
constexpr std::size_t kReadPiece = 64 * 1024;

struct Registry {
  std::mutex mutex;
  std::map<std::string, PersistentFactory> factories;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

class DepthGuard {
 public:
  explicit DepthGuard(unsigned int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  unsigned int& depth_;
};

}  // namespace

Persistent::~Persistent() = default;
unsigned int Persistent::Version() const { return 0; }

void PersistentClassRegistry::RegisterPersistentClass(const PersistentClassRecord& record) {
  if (!record.className || !record.factory) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.factories[record.className] = record.factory;
}

PersistentFactory PersistentClassRegistry::FindFactory(const std::string& className) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.factories.find(className);
  return it == registry.factories.end() ? nullptr : it->second;
}

ptstream::ptstream(std::ios& stream) : stream_(stream) {}
ptstream::~ptstream() = default;
bool ptstream::good() const { return !stream_.fail(); }

optstream::optstream(std::ostream& out) : ptstream(out), out_(out) {}

optstream& optstream::operator<<(Persistent const* object) {
  const std::uint8_t nullTag = kNull;
  if (!object) {
    WriteRaw(&nullTag, 1);
    return *this;
  }
  auto known = written_.find(object);
  if (known != written_.end()) {
    const std::uint8_t tag = kBackReference;
    WriteRaw(&tag, 1);
    WriteRaw(&known->second, sizeof known->second);
    return *this;
  }
  // The index is taken before the fields are written, so the object's own fields may refer back to
  // it.
  const std::uint32_t index = static_cast<std::uint32_t>(written_.size());
  written_.emplace(object, index);
  const std::uint8_t tag = kNewObject;
  WriteRaw(&tag, 1);
  WriteString(object->GetRealClassName());
  const std::uint32_t version = object->Version();
  WriteRaw(&version, sizeof version);
  const_cast<Persistent*>(object)->ReadAndWrite(*this, writing, version);
  return *this;
}

optstream& optstream::operator<<(Persistent const& object) {
  const_cast<Persistent&>(object).ReadAndWrite(*this, writing, object.Version());
  return *this;
}

void optstream::WriteString(const std::string& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  WriteRaw(&size, sizeof size);
  WriteRaw(text.data(), text.size());
}

void optstream::WriteRaw(const void* data, std::size_t size) {
  out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::ostream& optstream::GetStream() { return out_; }

iptstream::iptstream(std::istream& in) : ptstream(in), in_(in) {}

void iptstream::Damaged(const std::string& what) {
  throw QvsError("Damaged persistent data", strprintf("%s at byte %lld", what.c_str(), offset_));
}

long long iptstream::Offset() { return offset_; }

void iptstream::ReadRaw(void* data, std::size_t size) {
  in_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  const std::streamsize got = in_.gcount();
  if (static_cast<std::size_t>(got) != size) {
    Damaged(
        strprintf("stream ends: %zu bytes wanted, %lld left", size, static_cast<long long>(got)));
  }
  offset_ += got;
}

void iptstream::ReadString(std::string& text) {
  std::uint32_t size = 0;
  ReadRaw(&size, sizeof size);
  text.clear();
  while (text.size() < size) {
    const std::size_t piece = std::min<std::size_t>(kReadPiece, size - text.size());
    const std::size_t at = text.size();
    text.resize(at + piece);
    in_.read(&text[at], static_cast<std::streamsize>(piece));
    const std::streamsize got = in_.gcount();
    offset_ += got;
    if (static_cast<std::size_t>(got) != piece) {
      Damaged(strprintf("text of %u bytes cut short after %zu", size,
                        at + static_cast<std::size_t>(got)));
    }
  }
}

std::string iptstream::ReadString() {
  std::string text;
  ReadString(text);
  return text;
}

std::istream& iptstream::GetStream() { return in_; }

iptstream& iptstream::operator>>(Persistent*& object) {
  object = ReadPointer(Holder::any);
  return *this;
}

iptstream& iptstream::ReadOwned(Persistent*& object) {
  object = ReadPointer(Holder::owner);
  return *this;
}

iptstream& iptstream::ReadReference(Persistent*& object) {
  object = ReadPointer(Holder::reference);
  return *this;
}

iptstream& iptstream::operator>>(Persistent& object) {
  if (depth_ >= kMaxNesting) Damaged("objects nested too deeply");
  DepthGuard guard(depth_);
  object.ReadAndWrite(*this, reading, object.Version());
  return *this;
}

Persistent* iptstream::ReadPointer(Holder holder) {
  std::uint8_t tag = 0;
  ReadRaw(&tag, 1);
  if (tag == kNull) return nullptr;
  if (tag == kBackReference) {
    if (holder == Holder::owner) Damaged("second owner of an object");
    std::uint32_t index = 0;
    ReadRaw(&index, sizeof index);
    if (index >= read_.size() || !read_[index]) {
      Damaged(strprintf("reference to object %u, which was never read", index));
    }
    return read_[index];
  }
  if (tag != kNewObject) Damaged(strprintf("unknown object tag %u", tag));
  if (holder == Holder::reference) Damaged("a new object where only a reference belongs");

  std::uint32_t nameSize = 0;
  ReadRaw(&nameSize, sizeof nameSize);
  if (nameSize == 0 || nameSize > kMaxClassName) Damaged("class name of implausible length");
  std::string className(nameSize, '\0');
  ReadRaw(&className[0], nameSize);
  std::uint32_t version = 0;
  ReadRaw(&version, sizeof version);
  PersistentFactory factory = PersistentClassRegistry::FindFactory(className);
  if (!factory) Damaged("unknown class '" + className + "'");
  if (depth_ >= kMaxNesting) Damaged("objects nested too deeply");

  DepthGuard guard(depth_);
  std::unique_ptr<Persistent> created(factory());
  const std::size_t index = read_.size();
  // Registered before its fields are read, so they may refer back to it.
  read_.push_back(created.get());
  try {
    created->ReadAndWrite(*this, reading, version);
  } catch (...) {
    read_[index] = nullptr;
    throw;
  }
  return created.release();
}
