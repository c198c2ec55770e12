#pragma once
// The socket calls whose spelling or meaning differs between the systems; soquete_linux.cpp and
// soquete_windows.cpp implement them. A socket travels as the system's handle widened to uintptr_t.

#include <chrono>
#include <cstddef>
#include <cstdint>

enum class EventoSoquete { leitura, escrita };
// Waits at most t for the event; a hang-up counts as ready.
bool soqueteEsperar(uintptr_t s, EventoSoquete e, std::chrono::milliseconds t);
// Sends without raising a signal when the peer is gone; a negative result is a failure.
long soqueteEnviar(uintptr_t s, const char* p, size_t n);
long soqueteReceber(uintptr_t s, char* p, size_t n);
void soqueteBloqueante(uintptr_t s, bool bloqueante);
void soqueteFechar(uintptr_t s);
// One listener per port: a second process must not bind the port and take part of the connections.
void soqueteExclusivo(uintptr_t s);
// The last socket call's failure, in words.
const char* soqueteErro();
