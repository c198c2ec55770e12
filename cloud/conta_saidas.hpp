#pragma once
// Sign-outs the vendor's service has not yet acknowledged: the account record keeps the signed-out
// tokens (sealed) until the service takes them, finally refuses them, or 30 days pass.
#include <chrono>

// Delivers the queue once; how many entries are left. Runs one at a time.
int contaSaidasEnviar(std::chrono::milliseconds limite);
// Starts the background sender unless it runs already: every second in its first 2 minutes,
// every 30 s until 30 minutes, then every 5 minutes, until the queue is empty.
void contaSaidasInsistir();

// The sender's pauses; tests shorten them.
struct ContaSaidasTempos {
  std::chrono::milliseconds curta{1000}, media{30000}, longa{300000};
  std::chrono::milliseconds ateCurta{120000}, ateMedia{1800000};
};
ContaSaidasTempos& contaSaidasTempos();
