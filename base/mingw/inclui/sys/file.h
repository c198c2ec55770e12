#pragma once
// flock and its operations are declared by base/mingw/posix.hpp
