#pragma once
// Slots the shell's own modules call and shell/main.cpp fills at start-up; an empty slot means
// the feature is not there and the shell does without.
#include <functional>
#include <string>

#include "base/http.hpp"

namespace gancho {
// Account folder and data store.
inline std::function<std::string()> idDaPasta;       // "-" while none is open, "" without accounts
inline std::function<void(bool moverDados)> contaPastaIniciar;
inline std::function<bool()> contaPastaAberta;
inline std::function<void(const std::string& base)> apagarPendentes;
inline std::function<std::string()> pastaPerfil;     // the browser profile

// Login roles and the station (dispatcher); each answers the request and returns true when it
// refused or forwarded it.
inline std::function<bool(Pedido&, Resposta&)> recusarPeloLoginLocal;
inline std::function<bool(Pedido&, Resposta&)> recusarClinicaDaRecepcao;
inline std::function<bool(Pedido&, Resposta&)> servirDaBase;

// Desktop: port proof, window, start with the system.
inline std::function<int(const std::string& endereco, const std::string& base)> provarPorta;
inline std::function<void(const std::string& url, const std::string& perfil)> abrirJanela;
inline std::function<void(const std::string& perfil)> janelasFechar;
inline std::function<void(const std::string& pasta)> abrirPasta;
inline std::function<bool()> inicioComSistema;
inline std::function<Resultado<void>(bool)> definirInicioComSistema;
inline std::function<void(const std::string& titulo, const std::string& texto)> avisar;
inline std::function<Resultado<void>()> reabrirPrograma;
inline std::function<std::string()> pastaBackupsPronta;

// Background work of other folders, each given the account-folder placeholder where it takes
// a folder.
inline std::function<void()> cnAoSair;               // last cloud copy on the way out
inline std::function<void()> minuto;                 // the senders run by the per-minute task
inline std::function<void()> resumoSemJanela;        // the headless next-day agenda run
}  // namespace gancho

