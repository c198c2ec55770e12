#pragma once
// POSIX's name matching, which MinGW-w64's C library lacks (base/mingw/posix.cpp)
#define FNM_NOMATCH 1
int fnmatch(const char* padrao, const char* nome, int flags);
