#pragma once
// The main thread's loop (the tray's place) and the way out of it.
#include <atomic>
#include <functional>

// Blocks until encerrarLaco is called, then runs the exit action and returns.
void lacoPrincipal(const std::function<void()>& aoSair);
// Ends the loop; only the first call counts.
void encerrarLaco();
// Set once when another account signed in: the program restarts after the loop.
std::atomic<int>& reinicioPedido();
