#pragma once
// What the cloud tests and benchmarks share (no GoogleTest here): repeatable random bytes, a
// sign-in at the real tavik-nuvem, and the account record and folder a sign-in leaves on this
// computer.
#include <mutex>
#include <random>
#include <string>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/segredos.hpp"

namespace apoio {

// n bytes that the same seed always gives again.
inline std::string aleatorio(size_t n, unsigned semente) {
  std::mt19937_64 g(semente);
  std::string r(n, '\0');
  for (auto& c : r) c = char(g());
  return r;
}

// The token of a sign-in at the service itself, through the account client; the installation
// and the computer's name go only when given.
inline Resultado<std::string> entrarNoServico(const std::string& usuario, const std::string& senha,
                                              const std::string& instalacao = "",
                                              const std::string& aparelho = "") {
  ojson pedido = {{"usuario", usuario}, {"senha", senha}};
  if (!aparelho.empty()) pedido["aparelho"] = aparelho;
  if (!instalacao.empty()) pedido["instalacao"] = instalacao;
  json r;
  if (auto e = nuvemAPI("POST", "/api/conta/entrar", "", pedido, std::chrono::seconds(30), &r); !e)
    return std::unexpected(e.error());
  return r["token"].get<std::string>();
}

// A fresh account record as a sign-in at servidor leaves it: the token sealed, the account id.
inline Resultado<void> gravarEntrada(const std::string& servidor, const std::string& token,
                                     const std::string& conta = "") {
  auto selado = guardarSegredo(token);
  if (!selado) return std::unexpected(selado.error());
  contaCfg c;
  c.servidor = servidor;
  c.tokenCifrado = *selado;
  c.conta = conta;
  std::lock_guard g(contaTrava);
  return contaGravar(c);
}

// The account's data folder "Contas/<conta>" of the base folder open, as the folder decision
// leaves it.
inline void abrirPastaDaConta(const std::string& base, const std::string& conta) {
  PcEstado e;
  e.modo = 2;
  e.base = base;
  e.conta = conta;
  e.pasta = e.perfil = base + "/Contas/" + conta;
  pcPublicar(e);
}

}  // namespace apoio
