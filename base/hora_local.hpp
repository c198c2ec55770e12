#pragma once
// Local time back to an instant, in the zone the program reads local time in.
#include <ctime>

// mktime's job: the broken-down local time (fields out of range carried over, tm_isdst -1 for
// "find it") as an instant, and the fields normalised; -1 when it cannot. On Windows the C
// library's mktime reads a TZ variable as a rule of its own, while localtime_r reads the system's
// zone: this one agrees with localtime_r.
std::time_t tempoLocal(std::tm* tm);
