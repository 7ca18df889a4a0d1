/*
 * Collects rows of cells and lays them out as aligned text. Lines measures every row before it
 * builds the first line, and Print and PrintFitted both write what it returns. Widths and cuts
 * count UTF-8 characters, not bytes.
 */
#include "Table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace qvsdiag {

std::size_t DisplayWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes have the form 10xxxxxx, so counting the others counts each character
    // once: é is C3 A9, and only C3 counts.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Prefix(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls where the next character begins, so no sequence is split: "aéb" with 2 columns
    // is cut at byte 3, before the b.
    if (seen++ == columns) return text.substr(0, i);
  }
  return text;
}

std::optional<std::size_t> TerminalWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 ||
      size.ws_col == 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

void Table::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

std::vector<std::string> Table::Lines(const std::string& indent) const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows_) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The width is the column's maximum, so the subtraction cannot wrap; a cell of 3 in a column
      // of 5 gets 4 spaces.
      if (i + 1 < row.size()) line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    // Empty last cells would leave padding at the end; a line of spaces only becomes empty, as
    // npos + 1 is 0.
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return lines;
}

void Table::Print(std::ostream& out, const std::string& indent) const {
  for (const std::string& line : Lines(indent)) out << line << '\n';
}

void Table::PrintFitted(std::ostream& out, const std::string& indent, std::size_t width) const {
  for (const std::string& line : Lines(indent)) {
    if (DisplayWidth(line) <= width || width < 2) {
      out << line << '\n';
    } else {
      // The ellipsis takes the last column: a width of 10 keeps 9 characters.
      out << Prefix(line, width - 1) << "\u2026\n";
    }
  }
}

}  // namespace qvsdiag
