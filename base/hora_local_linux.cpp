/*
 * Leaves the conversion, normalised fields included, to the C library.
 */
#include "base/hora_local.hpp"

std::time_t tempoLocal(std::tm* tm) { return std::mktime(tm); }
