#include "whatsapp/whatsapp_registro.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "data/mudancas.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

TravaOrdenada waRegTrava{posto::modulo, "waRegTrava"};

namespace {
// The record as compact JSON, each member that the change left equal in its stored bytes (the
// exact codec keeps number literals that a decoder would rewrite).
std::optional<std::string> escreverRegistro(const ojson& novo, const std::optional<std::string>& antes,
                                            const ojson& velho) {
  std::map<std::string, std::string> guardados;
  if (antes)
    if (auto m = jsonExato::membros(*antes)) guardados = jsonExato::porNome(std::move(*m));
  std::vector<jsonExato::Membro> membros;
  for (const auto& [nome, valor] : novo.items()) {
    auto g = guardados.find(nome);
    if (g != guardados.end() && velho.contains(nome) && velho[nome] == valor) {
      membros.push_back({nome, g->second});
      continue;
    }
    auto v = jsonExato::compactar(jsonCompacto(valor));
    if (!v) return std::nullopt;
    membros.push_back({nome, *v});
  }
  return jsonExato::objeto(membros);
}

// The log records gathered for one store and not yet in its data: message id to the record as it
// will be written. Changed under waRegTrava and reunidosTrava, read under either.
struct Reunidos {
  std::shared_ptr<Banco> banco;
  std::map<std::string, std::string> registros;
};
Reunidos reunidos;
TravaOrdenada reunidosTrava{posto::folha, "waReunidosTrava"};
thread_local int lotesAbertos = 0;

std::string arqReunidos(const Banco& b) { return textoDoCaminho(caminhoFs(b.pasta) / "whatsapp-registros.json"); }

// The records gathered for b, with those a stop left on disk; nothing when that file cannot be
// read now (the records it may hold must not be written over). Under waRegTrava.
Reunidos* reunidosDe(const std::shared_ptr<Banco>& b) {
  if (reunidos.banco == b) return &reunidos;
  const std::string arq = arqReunidos(*b);
  auto bytes = lerArquivo(arq);
  Reunidos lidos;
  if (!bytes && bytes.error().tipo != TipoErro::naoExiste) {
    logar("whatsapp: ler {}: {}", arq, bytes.error().texto());
  } else {
    lidos.banco = b;
    auto membros = bytes ? jsonExato::membros(*bytes, true) : std::optional(std::vector<jsonExato::Membro>{});
    // written whole or not at all: only a hand could damage it, and then its records are gone
    if (!membros) logar("whatsapp: {} ilegível; os registros dele ficam de fora", arq);
    for (auto& m : membros.value_or(std::vector<jsonExato::Membro>{}))
      if (!m.nome.empty() && jsonExato::valido(m.valor)) lidos.registros[m.nome] = std::move(m.valor);
  }
  std::lock_guard g(reunidosTrava);
  reunidos = std::move(lidos);
  return reunidos.banco ? &reunidos : nullptr;
}

// The gathered records on disk; none left removes the file.
Resultado<void> guardar(const Reunidos& r) {
  const std::string arq = arqReunidos(*r.banco);
  if (r.registros.empty()) {
    std::error_code ec;
    std::filesystem::remove(caminhoFs(arq), ec);
    if (ec) return falha(fmt::format("apagar {}: {}", arq, ec.message()));
    return {};
  }
  std::vector<jsonExato::Membro> membros;
  for (const auto& [id, v] : r.registros) membros.push_back({id, v});
  return escreverAtomico(arq, jsonExato::objeto(membros) + "\n");
}

// Gathers the record's new text; false (logged, nothing gathered) when it could not be kept on disk.
bool reunir(Reunidos& r, const std::string& id, const std::string& texto) {
  std::optional<std::string> antes;
  {
    std::lock_guard t(reunidosTrava);
    auto [it, novo] = r.registros.try_emplace(id, texto);
    if (!novo) antes = std::exchange(it->second, texto);
  }
  if (auto g = guardar(r); !g) {
    logar("whatsapp: gravar wa: {}", g.error().msg);
    std::lock_guard t(reunidosTrava);
    if (antes) r.registros[id] = std::move(*antes);
    else r.registros.erase(id);
    return false;
  }
  return true;
}

// The gathered records into the data, one change for all; they stay gathered when it fails.
void gravarReunidos() {
  std::lock_guard r(waRegTrava);
  auto b = bancoAberto();
  Reunidos* l = reunidosDe(b);
  if (!l || l->registros.empty()) return;
  std::lock_guard s(sincTrava);
  std::vector<Mudanca> m;
  for (const auto& [id, v] : l->registros) m.push_back({"wa", id, v});
  if (falhaInjetada("whatsapp-lote")) {
    logar("whatsapp: gravar {} registro(s): falha de teste", m.size());
    return;
  }
  // the local entry records the sync intent before the data write, so a crash in between loses nothing
  if (auto rev = aplicarMudancasLocaisTravadoDe(*b, m, relogio::milis(), "tavik"); !rev) {
    logar("whatsapp: gravar {} registro(s): {}", m.size(), rev.error().msg);
    return;
  }
  {
    std::lock_guard t(reunidosTrava);
    l->registros.clear();
  }
  if (auto g = guardar(*l); !g) logar("whatsapp: {}", g.error().msg);
}
}  // namespace

waLote::waLote() { ++lotesAbertos; }

waLote::~waLote() {
  if (--lotesAbertos == 0) gravarReunidos();
}

std::map<std::string, std::string> waReunidos(const Banco& b) {
  std::lock_guard t(reunidosTrava);
  return reunidos.banco.get() == &b ? reunidos.registros : std::map<std::string, std::string>{};
}

std::string waAgoraTxt() {
  DataHora d = agora();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
}

bool waRegistrar(const std::string& id, const ojson& campos) {
  return waAlterarReg("wa", id, true, [&](ojson& r) {
    if (!r.contains("id") || r["id"].is_null()) {
      r["id"] = id;
      r["em"] = waAgoraTxt();
    }
    for (const auto& [k, v] : campos.items()) r[k] = v;
    return true;
  });
}

bool waAlterarReg(const std::string& k, const std::string& id, bool criar,
                  const std::function<bool(ojson&)>& mudar) {
  if (id.empty()) return false;
  std::lock_guard r(waRegTrava);
  std::lock_guard s(sincTrava);
  scCarregar();
  auto b = bancoAberto();
  // a log record waiting to be saved is changed where it waits
  Reunidos* l = k == "wa" ? reunidosDe(b) : nullptr;
  std::optional<std::string> antes;
  bool reunido = false;
  if (l)
    if (auto it = l->registros.find(id); it != l->registros.end()) {
      antes = it->second;
      reunido = true;
    }
  if (!reunido) {
    std::lock_guard g(b->trava);
    if (auto c = bancoCarregar(*b); !c) {
      logar("whatsapp: gravar {}: {}", k, c.error().msg);
      return false;
    }
    if (auto c = b->colecoes.find(k); c != b->colecoes.end())
      if (auto it = c->second.find(id); it != c->second.end()) antes = it->second;
  }
  if (!antes && !criar) return false;
  ojson velho = ojson::object();
  if (antes) {
    velho = ojson::parse(*antes, nullptr, false);
    if (!velho.is_object()) velho = ojson::object();
  }
  ojson novo = velho;
  if (!mudar(novo) || !novo.is_object()) return false;
  auto texto = escreverRegistro(novo, antes, velho);
  if (!texto) {
    logar("whatsapp: gravar {}: registro inválido", k);
    return false;
  }
  std::vector<Mudanca> m = {{k, id, *texto}};
  if (falhaInjetada("whatsapp-registro")) {
    logar("whatsapp: gravar {}: falha de teste", k);
    return false;
  }
  if (l && (reunido || lotesAbertos > 0)) return reunir(*l, id, *texto);
  // the local entry records the sync intent before the data write, so a crash in between loses nothing
  if (auto rev = aplicarMudancasLocaisTravadoDe(*b, m, relogio::milis(), "tavik"); !rev) {
    logar("whatsapp: gravar {}: {}", k, rev.error().msg);
    return false;
  }
  return true;
}

bool waStMudar(ojson& r, std::string_view st, const std::string& erro) {
  static constexpr std::pair<std::string_view, int> postos[] = {
      {"enviada", 1}, {"entregue", 2}, {"lida", 3}, {"falhou", 4}};
  auto posto = [](std::string_view s) {
    for (const auto& [nome, n] : postos)
      if (s == nome) return n;
    return 0;
  };
  auto texto = [&](const char* k) {
    auto it = r.find(k);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string atual = texto("st");
  if (st == "falhou") {
    // a failure the clinic cannot explain is still shown as one
    const std::string motivo = erro.empty() ? "a Meta não informou o motivo da falha" : erro;
    if (atual == st && texto("erro") == motivo) return false;
    r["st"] = st;
    r["erro"] = motivo;
    return true;
  }
  if (posto(st) <= posto(atual)) return false;
  r["st"] = st;
  return true;
}
