// The help texts: the global help lists every command with one line and every option; each
// command has its own help with its arguments, the options that apply to it and an example. Text
// is wrapped to the width of the terminal standard output is, else to 80 columns.
#pragma once

#include <ostream>
#include <string>

#include "Options.h"

namespace qvsdiag {

// The columns to fill: the terminal's width when standard output is one (at most 100), else 80.
int HelpWidth();

std::string GlobalHelp(int width);
std::string CommandHelp(Command command, int width);

// `text` as lines of at most `width` columns, each after `indent` (the first after
// `firstIndent`), broken at blanks; a word longer than a line stands alone.
std::string Wrap(const std::string& text, int width, const std::string& firstIndent,
                 const std::string& indent);

// Writes `text`; on a terminal every line wider than it is wrapped, its continuation indented two
// columns more than the line. A pipe or a file gets the text unchanged.
void WriteForTerminal(std::ostream& out, const std::string& text);

}  // namespace qvsdiag
