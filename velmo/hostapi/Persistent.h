// Persistence: objects that describe their fields once, in ReadAndWrite, and the streams that carry
// them. The pointer form writes an object's class name the first time its address is written and a
// back-reference afterwards; the reader recreates objects through the class registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "hostapi/qvsapi.h"

class ptstream;

// 0 means reading; every other value writing.
enum direction { reading = 0, writing = 1 };

class QVS_API Persistent {
 public:
  virtual ~Persistent();
  virtual unsigned int Version() const;
  virtual void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) = 0;
  virtual void CopyFromPointer(Persistent const* other) = 0;
  virtual std::string GetRealClassName() const = 0;
  virtual Persistent* CreateCopy() const = 0;
};

using PersistentFactory = Persistent* (*)();

struct PersistentClassRecord {
  const char* className;
  PersistentFactory factory;
  unsigned int flags;
};

class QVS_API PersistentClassRegistry {
 public:
  // Records the class; a second registration of the same name replaces the first.
  static void RegisterPersistentClass(const PersistentClassRecord& record);
  // The factory registered under the name, or null.
  static PersistentFactory FindFactory(const std::string& className);
};

// Common base of the two streams. ReadAndWrite receives it and turns to the direction it is given.
class QVS_API ptstream {
 public:
  virtual ~ptstream();
  virtual bool IsReading() const = 0;
  bool good() const;

 protected:
  explicit ptstream(std::ios& stream);
  std::ios& stream_;
};

class QVS_API optstream : public ptstream {
 public:
  explicit optstream(std::ostream& out);
  bool IsReading() const override { return false; }

  optstream& operator<<(Persistent const* object);  // pointer form
  optstream& operator<<(Persistent const& object);  // reference form: the fields only
  void WriteString(const std::string& text);
  void WriteRaw(const void* data, std::size_t size);
  std::ostream& GetStream();

 private:
  std::ostream& out_;
  std::map<Persistent const*, std::uint32_t> written_;
};

// The reader never trusts the stream: a truncated, damaged or hostile stream raises a QvsError that
// names the damage and where it was found, and no allocation exceeds what the stream really holds.
class QVS_API iptstream : public ptstream {
 public:
  explicit iptstream(std::istream& in);
  bool IsReading() const override { return true; }

  iptstream& operator>>(Persistent*& object);  // pointer form
  iptstream& operator>>(Persistent& object);   // reference form
  // The pointer form for a field that owns what it reads: a back-reference there would give one
  // object two owners, so it counts as damage.
  iptstream& ReadOwned(Persistent*& object);
  // The pointer form for a field that does not own what it reads (a test's device): only null or
  // an object read before may stand there; a new object would have no owner, so it counts as
  // damage.
  iptstream& ReadReference(Persistent*& object);
  std::string ReadString();
  void ReadString(std::string& text);
  void ReadRaw(void* data, std::size_t size);
  std::istream& GetStream();
  // Byte offset of the next read, for error texts.
  long long Offset();

 private:
  enum class Holder { any, owner, reference };
  Persistent* ReadPointer(Holder holder);
  [[noreturn]] void Damaged(const std::string& what);

  std::istream& in_;
  std::vector<Persistent*> read_;
  unsigned int depth_ = 0;
  long long offset_ = 0;
};
