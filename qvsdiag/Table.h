// Rows of text printed in aligned columns.
#pragma once

#include <optional>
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
  // As Print, each line cut to `width` columns, its end replaced by "…".
  void PrintFitted(std::ostream& out, const std::string& indent, std::size_t width) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The number of characters of UTF-8 text, which is what a terminal column count needs.
std::size_t DisplayWidth(const std::string& text);

// Without the blanks around it: a displayed value brings no blanks of its own into a line.
std::string Trimmed(const std::string& text);

// The first `columns` characters of UTF-8 text.
std::string Prefix(const std::string& text, std::size_t columns);

// The columns of the terminal standard output is; nothing when it is none (the text is then
// read by a program or a file, and gets it whole).
std::optional<std::size_t> TerminalWidth();

}  // namespace qvsdiag
