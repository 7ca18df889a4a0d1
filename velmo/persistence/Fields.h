// How ReadAndWrite moves each kind of field, in one call for both directions: texts in the host's
// encoding, integers as their raw little-endian bytes, flags as one byte, objects in pointer or
// reference form, lists as a 4-byte count followed by their elements.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "hostapi/Persistent.h"
#include "hostapi/QvsError.h"

namespace persist {

inline iptstream& In(ptstream& stream) { return static_cast<iptstream&>(stream); }
inline optstream& Out(ptstream& stream) { return static_cast<optstream&>(stream); }

void Text(ptstream& stream, direction dir, std::string& text);
void Flag(ptstream& stream, direction dir, bool& flag);
void Flag(ptstream& stream, direction dir, std::atomic<bool>& flag);
void Count(ptstream& stream, direction dir, std::uint32_t& count);

// An integer field of exactly the field's own width.
template <typename Integer>
void Number(ptstream& stream, direction dir, Integer& value) {
  static_assert(std::is_integral<Integer>::value && sizeof(Integer) <= 4, "1, 2 or 4 bytes");
  if (dir == reading) {
    In(stream).ReadRaw(&value, sizeof value);
  } else {
    Out(stream).WriteRaw(&value, sizeof value);
  }
}

template <typename Integer>
void Number(ptstream& stream, direction dir, std::atomic<Integer>& value) {
  Integer plain = value;
  Number(stream, dir, plain);
  value = plain;
}

// A pointer that does not own its object (a test's device): an object read before, or null;
// anything else than a T reads as null.
template <typename T>
void Reference(ptstream& stream, direction dir, T*& object) {
  if (dir == reading) {
    Persistent* read = nullptr;
    In(stream).ReadReference(read);
    object = dynamic_cast<T*>(read);
  } else {
    Out(stream) << static_cast<const Persistent*>(object);
  }
}

// A list that owns its elements. An element of another class, or of the class `Refused` that
// derives from T but never belongs in the list, is damage: it is deleted and reported, so that
// nothing leaks or is used as what it is not.
template <typename T, typename Refused = void>
void OwnedList(ptstream& stream, direction dir, std::vector<T*>& list, const char* expected) {
  std::uint32_t count = static_cast<std::uint32_t>(list.size());
  Count(stream, dir, count);
  if (dir != reading) {
    for (const T* element : list) Out(stream) << static_cast<const Persistent*>(element);
    return;
  }
  for (; count > 0; --count) {
    Persistent* read = nullptr;
    In(stream).ReadOwned(read);
    T* element = dynamic_cast<T*>(read);
    if constexpr (!std::is_void<Refused>::value) {
      if (dynamic_cast<Refused*>(read)) element = nullptr;
    }
    if (read && !element) {
      const Persistent& found = *read;
      std::string foundName = found.GetRealClassName();
      delete read;
      throw QvsError("Damaged persistent data",
                     "a " + foundName + " where a " + expected + " belongs");
    }
    list.push_back(element);
  }
}

// A list of values: each element is default-constructed, read in reference form and appended.
template <typename T>
void ValueList(ptstream& stream, direction dir, std::vector<T>& list) {
  std::uint32_t count = static_cast<std::uint32_t>(list.size());
  Count(stream, dir, count);
  if (dir != reading) {
    for (const T& element : list) Out(stream) << element;
    return;
  }
  for (; count > 0; --count) {
    T element;
    In(stream) >> element;
    list.push_back(std::move(element));
  }
}

}  // namespace persist
