#pragma once
// Slots through which the shell calls into folders that come after it. shell/main.cpp fills
// them at start-up; an empty slot means the feature is not there and the shell does without.
#include <functional>
#include <string>

#include "base/http.hpp"

namespace gancho {
// Account folder and data store.
inline std::function<std::string()> pastaDados;      // the open account's data folder
inline std::function<std::string()> idDaPasta;       // "-" while none is open, "" without accounts
inline std::function<bool()> contaPorteiro;          // true while no account is open
inline std::function<void(bool moverDados)> contaPastaIniciar;
inline std::function<bool()> contaPastaAberta;
inline std::function<void(const std::string& base)> apagarPendentes;
inline std::function<std::string()> pastaPerfil;     // the browser profile
inline std::function<std::string()> pastaBase;       // the base folder of the open configuration

// The vendor service's base address (empty: no vendor service in this build).
inline std::function<std::string()> nuvemServidor;

// Login roles and the station (dispatcher); each answers the request and returns true when it
// refused or forwarded it.
inline std::function<bool(Pedido&, Resposta&)> recusarPeloLoginLocal;
inline std::function<bool(Pedido&, Resposta&)> recusarClinicaDaRecepcao;
inline std::function<bool(Pedido&, Resposta&)> servirDaBase;
inline std::function<bool()> recepcaoSemBase;

// Error reports: kind, area, message, stack, extra.
inline std::function<void(const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&)>
    relatar;
// What the reports need of the vendor account: the user switched them off; the account id of a
// record that holds a token (empty otherwise); the upload of the queue; the build number.
inline std::function<bool()> semRelatorios;
inline std::function<std::string()> contaComToken;
inline std::function<void()> relatoriosEnviar;
inline std::function<long long()> buildAtual;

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

// Filled by the start-up, called by the account-folder code: the first account was opened in
// place; the account was left (with whether to take the new folder's session secret).
inline std::function<void()> aoAbrirConta;
inline std::function<void(bool tomarSegredo)> aoSairDaConta;

// Background work of later folders, each given the account-folder placeholder where it takes
// a folder.
inline std::function<void()> cnAoSair;               // last cloud copy on the way out
inline std::function<void()> minuto;                 // the senders run by the per-minute task
inline std::function<void()> resumoSemJanela;        // the headless next-day agenda run
}  // namespace gancho

// The 15-byte placeholder (a zero byte and "pasta-da-conta") that workers resolve to the
// open account's data folder on every call.
inline const std::string pastaDaContaMarcador = std::string("\0pasta-da-conta", 15);
