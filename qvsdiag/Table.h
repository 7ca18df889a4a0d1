// Rows of text printed in aligned columns.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qvsdiag {

class Table {
 public:
  void AddRow(std::vector<std::string> cells);
  bool Empty() const { return rows_.empty(); }
  // Each row as one line after `indent`; columns two spaces apart, the last one not padded.
  std::vector<std::string> Lines(const std::string& indent) const;
  void Print(std::ostream& out, const std::string& indent) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The number of characters of UTF-8 text, which is what a terminal column count needs.
std::size_t DisplayWidth(const std::string& text);

}  // namespace qvsdiag
