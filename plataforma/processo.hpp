#pragma once
// Starting other programs: posix_spawn with an argument vector, never a shell.
#include <sys/types.h>

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"

// The executable named on the PATH (or the path itself when it holds a slash); empty when
// there is none.
std::string acharNoPath(const std::string& nome);

// Starts argv[0] (looked up on the PATH) without waiting. The child gets no descriptor of
// ours beyond 0-2 (the listener must not outlive us in a browser) and default signals.
Resultado<pid_t> iniciarProcesso(const std::vector<std::string>& argv);

// The same, in a session of its own (working in `pasta` when given), reaped by a background task:
// nobody waits for it.
Resultado<void> iniciarDesligado(const std::vector<std::string>& argv, const std::string& pasta = "");

// Waits until the child ends or st asks to stop; true when it ended. With `colher` the child is
// also reaped; without, it stays waitable.
bool esperarFilho(pid_t pid, std::stop_token st, bool colher);

// Runs and waits; standard output and error together. A failed start or a non-zero exit is an
// error "<why>: <trimmed output>".
Resultado<std::string> executar(const std::vector<std::string>& argv);

// Runs and waits with the bytes as standard input; its output goes to /dev/null (a program that
// keeps running in the background, as clipboard tools do, holds no pipe of ours).
Resultado<void> executarComEntrada(const std::vector<std::string>& argv, std::string_view entrada);

// Starts this program's executable again with "--reaberto", detached, after an account switch.
Resultado<void> reabrirPrograma();
