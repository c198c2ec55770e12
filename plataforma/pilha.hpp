#pragma once
// Call stacks for panics. An escaped exception is reported with the stack of the place that
// threw it: every throw in the process notes its stack, which a handler then reads. Outside a
// handler the stack is the caller's own.
#include <string>

// Each frame as a demangled function line and a tab-indented "file:line" line, innermost first.
std::string pilhaCompleta();
// The short form of reports: "function(…)" and "file:line" lines, at most 40.
std::string pilhaCurta();
