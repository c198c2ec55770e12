#pragma once
// An outgoing TCP connection with a deadline, on either system's sockets.
#include <chrono>
#include <string>

#include "base/erro.hpp"
#include "base/soquete.hpp"

// Tries each address of host:porta in turn; the socket comes back connected and non-blocking.
// Failures: "endereço desconhecido: ..." , "tempo esgotado", or the last address's failure.
Resultado<Soquete> soqueteConectar(const std::string& host, const std::string& porta,
                                   std::chrono::steady_clock::time_point prazo);
