/*
 * Keeps the clinic network's configuration in memory and in "rede.json". redeLer replaces the
 * memory copy from the file and opens the protected station key; redeGravar does the reverse,
 * protecting the key in a copy before writing. So redeCfg holds the key in the clear and the file
 * holds it sealed. The last functions compare a station's account with the open folder's.
 */
#include "network/rede.hpp"

#include <mutex>

#include "base/computador.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede_ligacao.hpp"
#include "plataforma/segredos.hpp"

TravaOrdenada redeTrava{posto::rede, "redeTrava"};
RedeCfg redeCfg;
int64_t redeGeracao = 0;

namespace {
// Starts from an empty RedeCfg, so missing parts keep their defaults. An entry of "estacoes" that
// is not an object is skipped without losing the others.
RedeCfg decodificar(const json& j) {
  RedeCfg c;
  membroTolerante(j, "papel", c.papel);
  membroTolerante(j, "nome", c.nome);
  if (auto it = j.find("estacoes"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      RedeEstacao x;
      membroTolerante(e, "id", x.id);
      membroTolerante(e, "nome", x.nome);
      membroTolerante(e, "hash", x.hash);
      membroTolerante(e, "criada", x.criada);
      membroTolerante(e, "visto", x.visto);
      c.estacoes.push_back(std::move(x));
    }
  }
  if (auto it = j.find("base"); it != j.end() && it->is_object()) {
    membroTolerante(*it, "endereco", c.base.endereco);
    membroTolerante(*it, "nome", c.base.nome);
    membroTolerante(*it, "chave", c.base.chave);
    membroTolerante(*it, "digital", c.base.digital);
  }
  return c;
}

// Writes the key exactly as given, so the caller must have protected it already. "estacoes" is
// left out when there are none, while "base" is written even as an empty object.
std::string codificar(const RedeCfg& c) {
  ojson j = {{"papel", c.papel}, {"nome", c.nome}};
  if (!c.estacoes.empty()) {
    ojson l = ojson::array();
    for (const auto& e : c.estacoes) {
      ojson x = {{"id", e.id}, {"nome", e.nome}, {"hash", e.hash}, {"criada", e.criada}};
      campoSeHouver(x, "visto", e.visto);
      l.push_back(std::move(x));
    }
    j["estacoes"] = std::move(l);
  }
  ojson b = ojson::object();
  campoSeHouver(b, "endereco", c.base.endereco);
  campoSeHouver(b, "nome", c.base.nome);
  campoSeHouver(b, "chave", c.base.chave);
  campoSeHouver(b, "digital", c.base.digital);
  j["base"] = std::move(b);
  return jsonIndentado(j, 1);
}
}  // namespace

std::string arqRede() { return pastaDados() + "/rede.json"; }

void redeLer() {
  std::lock_guard g(redeTrava);
  redeCfg = RedeCfg{};
  // Raised before the file is read, so a missing or damaged file also ends a pairing that began
  // under the previous configuration.
  ++redeGeracao;
  if (auto v = lerJSONValor(arqRede()); v && v->is_object()) redeCfg = decodificar(*v);
  if (redeCfg.nome.empty()) redeCfg.nome = nomeDoComputador();
  std::string& chave = redeCfg.base.chave;
  if (chave.empty()) return;
  // 64 hexadecimal digits are the key itself, not its sealed form, so there is nothing to open and
  // memory already holds the right value.
  if (hex64(chave)) {
    // kept in the clear by an older version: protected at once; the station goes on either way
    (void)redeGravar();
    return;
  }
  if (auto aberta = abrirSegredo(chave)) {
    chave = std::move(*aberta);
  } else {
    logar("rede: não consegui abrir a chave da estação guardada: {}", aberta.error().msg);
    chave.clear();  // this station pairs again; the file keeps the key until the next write
  }
}

Resultado<void> redeGravar() {
  if (falhaInjetada("rede-gravar")) return falha("não consegui gravar rede.json: falha de teste");
  // The key is sealed in a copy: sealing it in redeCfg would leave memory without the usable key,
  // and the next write would seal it a second time.
  RedeCfg copia = redeCfg;
  if (!copia.base.chave.empty()) {
    auto protegida = guardarSegredo(copia.base.chave);
    if (!protegida) return falha("não consegui proteger a chave da estação: " + protegida.error().msg);
    copia.base.chave = std::move(*protegida);
  }
  return gravarJSONTexto(arqRede(), codificar(copia));
}

std::string papel() {
  std::lock_guard g(redeTrava);
  return redeCfg.papel;
}

std::string redeContaAberta() {
  std::string id = idDaPasta();
  return id == "-" ? "" : id;
}

// With "abc" open, only a station that sends "abc" passes; an empty account or another id is
// refused.
bool redeMesmaConta(const std::string& conta) {
  std::string id = idDaPasta();
  if (id.empty()) return true;  // a build whose folders are not per account
  // "-" is no account: a base with none open serves no station, whatever it sends
  return id != "-" && !conta.empty() && conta == id;
}

// A station that sends no account is told to update; one that sends a different account is told to
// sign in to the same one.
std::string redeMsgRecusa(const std::string& conta) {
  if (conta.empty())
    return "Este computador está com uma versão antiga do Tavik e não pode mais usar os dados da "
           "base: atualize o Tavik nele (Configurações → Conta e atualizações → Procurar agora) e "
           "entre na mesma conta da clínica.";
  return "Este computador está em outra conta do Tavik. Para usar os dados da clínica, entre nos "
         "dois computadores com a mesma conta (ou com um login da equipe da clínica).";
}
