#pragma once
// The background work that keeps this computer in touch with the vendor's service while a service
// address is configured: pending sign-outs, revalidation, the update check, error reports and
// usage counters.
#include <chrono>
#include <thread>

// At start-up: the sender of pending sign-outs, then the cloud loop, stopped and joined when the
// returned thread goes (an empty one without a service).
[[nodiscard]] std::jthread nuvemIniciar();

// The loop's rhythm; tests shorten it.
struct NuvemTempos {
  std::chrono::milliseconds primeira{15000};          // before the first pass
  std::chrono::milliseconds cada{600000};             // between passes
  std::chrono::milliseconds revalidar{6 * 3600000};   // revalidation and update check
};
NuvemTempos& nuvemTempos();
