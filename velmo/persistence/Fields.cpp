/*
 * Texts choose reader or writer from `dir` here; flags and counts leave that choice to Number.
 */
#include "persistence/Fields.h"

namespace persist {

void Text(ptstream& stream, direction dir, std::string& text) {
  if (dir == reading) {
    In(stream).ReadString(text);
  } else {
    Out(stream).WriteString(text);
  }
}

void Flag(ptstream& stream, direction dir, bool& flag) {
  std::uint8_t byte = flag ? 1 : 0;
  Number(stream, dir, byte);
  // Any nonzero byte reads as true, so a stored 2 is written back as 1.
  flag = byte != 0;
}

void Flag(ptstream& stream, direction dir, std::atomic<bool>& flag) {
  bool value = flag;
  Flag(stream, dir, value);
  flag = value;
}

void Count(ptstream& stream, direction dir, std::uint32_t& count) { Number(stream, dir, count); }

}  // namespace persist
