#pragma once
// declared by tests/windows/posix_testes.hpp
