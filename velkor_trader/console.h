// Console output of the framework and its gateways: every message is one whole line on
// standard output. Two threads print (the framework's and the broker callback thread), so
// a line is written in one locked call and flushed at once; lines never interleave.
//
// A status line (the progress of a long wait) stays below the lines on a terminal and is
// rewritten in place: a console line first wipes it, then draws it again under itself.
// Where standard output is no terminal a status is written as a plain line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velkor_trader {

void console_line(std::string_view line);

// Writes the line that `build` makes while the console is held (nothing when it makes an
// empty one). A state read inside `build` is then no older than any line already written by
// a thread that changes that state before it prints its line: a host's order line cannot
// follow the gateway's report line with the order as it was before that report. `build`
// must not write to the console, nor wait for a thread that may be writing.
void console_line_built(const std::function<std::string()>& build);

// Whether a status is rewritten in place (standard output is a terminal).
bool console_status_in_place();
// Shows `status` as the status line (in place on a terminal, else a plain line).
void console_status(std::string_view status);
// Ends the status: on a terminal its last text becomes `final_line` and stays as an ordinary
// line; elsewhere `final_line` is written as one.
void console_status_end(std::string_view final_line);

}  // namespace velkor_trader
