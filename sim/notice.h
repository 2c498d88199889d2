// Notices for whoever runs the simulator: one whole line on standard error per notice,
// written at once, so they show up as they happen and never interleave with other output.
#pragma once

namespace twssim {

// printf-style; "twssim: " goes in front and a newline after.
void notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace twssim
