#pragma once
// MinGW's, with the name the tests give utimensat for "now" (base/mingw/posix.cpp sets the
// modification time alone)
#include_next <sys/stat.h>
#ifndef UTIME_NOW
#define UTIME_NOW ((1l << 30) - 1l)
#endif
