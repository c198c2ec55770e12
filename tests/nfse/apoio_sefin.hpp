#pragma once
// The stand-in national service (tests/fakes/sefin) as a process of the test, with its control
// routes reached through a client of our own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nfse/sefin.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"

extern char** environ;

namespace apoio_sefin {

using apoio_cert_nfse::pasta;

inline nfseCfg cfgPara(const std::string& base, int tempo = 0) {
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.urls["homologacao"].sefin = base + "/SefinNacional";
  a.urls["homologacao"].adn = base;
  a.timeoutSegundos = tempo;
  return apoio_nfse::cfg(a);
}

// One stand-in service process, stopped when the object goes.
struct Sefin {
  pid_t pid = -1;
  std::string url;
  Sefin() {
    int canos[2];
    if (::pipe(canos) != 0) return;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, canos[1], 1);
    posix_spawn_file_actions_addclose(&a, canos[0]);
    std::string bin = TAVIK_SEFIN_BIN, esq = std::string(TAVIK_FONTES) + "/tests/nfse";
    std::vector<char*> argv = {bin.data(), const_cast<char*>(pasta().c_str()), esq.data(), nullptr};
    if (::posix_spawn(&pid, bin.c_str(), &a, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&a);
    ::close(canos[1]);
    char c;
    while (::read(canos[0], &c, 1) == 1 && c != '\n') url += c;
    ::close(canos[0]);
  }
  ~Sefin() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::optional<sefin> controlador;
  Sefin(const Sefin&) = delete;
  Sefin& operator=(const Sefin&) = delete;
  // The control routes, through a client of our own with the clinic's certificate (the service
  // asks every client for one) and the test root trusted.
  nlohmann::json controle(const std::string& metodo, const std::string& caminho,
                          const std::optional<nlohmann::json>& corpo = std::nullopt) {
    if (!controlador) {
      apoio::Variaveis v;
      v.definir("TAVIK_NFSE_CA", pasta() + "/raiz.pem");
      controlador = novoSefin(cfgPara(url), apoio_cert_nfse::a1());
    }
    auto r = controlador->pedir(metodo, url + caminho, corpo, "application/json");
    if (!r || r->status != 200) {
      ADD_FAILURE() << metodo << " " << caminho << ": " << (r ? r->corpo : r.error().msg);
      return nullptr;
    }
    return nlohmann::json::parse(r->corpo, nullptr, false);
  }
  void falha(const nlohmann::json& regra) { controle("POST", "/teste/falhas", regra); }
  size_t pedidos(const std::string& caminho) {
    nlohmann::json l = controle("GET", "/teste/pedidos?caminho=" + caminho);
    return l.is_array() ? l.size() : 0;
  }
  nlohmann::json nota(const std::string& chave) {
    for (const auto& n : controle("GET", "/teste/notas"))
      if (n.value("chave", "") == chave) return n;
    return nullptr;
  }
};

inline Sefin& servico() {
  static Sefin* s = new Sefin;  // one for the test process, stopped at exit
  static bool parar = (std::atexit([] { delete s; }), true);
  (void)parar;
  return *s;
}

}  // namespace apoio_sefin
