#pragma once
// The tray: the main thread's loop, which returns only when the program quits, and its two
// menu actions. With a desktop that shows status-notifier icons it is a real tray icon
// (libayatana-appindicator3, loaded at run time); without one the loop just waits.
#include <functional>
#include <string>

// "Abrir o Tavik": one more window on the program.
void bandejaAbrir();
// "Sair do Tavik": ends the loop, which starts the shutdown.
void bandejaSair();

// Runs on the main thread until the loop is ended, then runs aoSair and returns.
void lacoBandeja(const std::function<void()>& aoSair);

// Called after every browser start. The taskbar identity of the windows has no counterpart
// on this system: logged once, nothing done.
void barraAcompanhar(const std::string& base);
