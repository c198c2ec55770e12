#pragma once
// The tray: the main thread's loop, which returns only when the program quits, and its two
// menu actions.
#include <functional>
#include <string>

// "Abrir o Tavik": one more window on the program.
void bandejaAbrir();
// "Sair do Tavik": ends the loop, which starts the shutdown.
void bandejaSair();

// Runs on the main thread until the loop is ended, then runs aoSair and returns.
void lacoBandeja(const std::function<void()>& aoSair);
// Each system's icon and its loop; false when there is no tray (the plain loop runs instead).
bool lacoDoIcone();

// Called after every browser start: the program's windows get its own taskbar identity, where
// the system has one.
void barraAcompanhar(const std::string& base);
