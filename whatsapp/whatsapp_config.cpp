/*
 * Keeps the settings in "whatsapp.json" and the access token sealed on disk. waLer turns the file
 * into a waConfig with the token opened and defaults filled in, and waGravar seals a changed token
 * and writes the record back. Code that changes settings holds a WaConfigTravada from the read to
 * the write, as waRetirarQR does. A flag kept per thread lets the migration that waLer may start
 * see that its own thread already has the lock.
 */
#include "whatsapp/whatsapp_config.hpp"

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/segredos.hpp"

TravaOrdenada waConfigTrava{posto::modulo, "waConfigTrava"};

namespace {
constexpr const char* grafoPadrao = "https://graph.facebook.com";

// The token migration only tries the lock: a thread that holds it already must not try again.
thread_local bool configTravada = false;
}  // namespace

// Locking waConfigTrava directly would leave the flag false, and a waLer on the same thread could
// then try the lock a second time.
WaConfigTravada::WaConfigTravada() {
  waConfigTrava.lock();
  configTravada = true;
}

WaConfigTravada::~WaConfigTravada() {
  configTravada = false;
  waConfigTrava.unlock();
}

// Looks for traces of an own number or of the retired QR code; the shared number does not count.
bool waConfig::jaUsava() const {
  return !PhoneID.empty() || !Token.empty() || !TokenCif.empty() || !AppID.empty() || !SegredoCif.empty() ||
         !Gancho.empty() || QRRetirado;
}

// A secret that does not open gives "", so tokenApp then ends in a bare "|".
std::string waConfig::segredoApp() const {
  auto s = abrirSegredo(SegredoCif);
  return s ? *s : "";
}

ojson waConfigJSON(const waConfig& c) {
  ojson j;
  j["phoneId"] = c.PhoneID;
  // Reaches the file only if the caller left Token filled; waGravar clears it first.
  campoSeHouver(j, "token", c.Token);
  campoSeHouver(j, "tokenCif", c.TokenCif);
  j["modelo"] = c.Modelo;
  j["idioma"] = c.Idioma;
  j["versao"] = c.Versao;
  campoSeHouver(j, "appId", c.AppID);
  campoSeHouver(j, "segredo", c.SegredoCif);
  campoSeHouver(j, "waba", c.WABA);
  campoSeHouver(j, "numero", c.Numero);
  campoSeHouver(j, "nomeVerif", c.NomeVerif);
  campoSeHouver(j, "chave", c.ChaveCif);
  campoSeHouver(j, "gancho", c.Gancho);
  campoSeHouver(j, "ganchoSrv", c.GanchoSrv);
  campoSeHouver(j, "desde", c.Desde);
  campoSeHouver(j, "semResposta", c.SemResposta);
  campoSeHouver(j, "modo", c.Modo);
  campoSeHouver(j, "qrRetirado", c.QRRetirado);
  campoSeHouver(j, "central", c.Central);
  return j;
}

// The chain stops at the first member that fails, which leaves c partly filled. A caller must
// discard c on false, as waLer does.
bool waConfigDe(const json& j, waConfig& c) {
  return j.is_object() && membro(j, "phoneId", c.PhoneID) && membro(j, "token", c.Token) &&
         membro(j, "tokenCif", c.TokenCif) && membro(j, "modelo", c.Modelo) && membro(j, "idioma", c.Idioma) &&
         membro(j, "versao", c.Versao) && membro(j, "appId", c.AppID) && membro(j, "segredo", c.SegredoCif) &&
         membro(j, "waba", c.WABA) && membro(j, "numero", c.Numero) && membro(j, "nomeVerif", c.NomeVerif) &&
         membro(j, "chave", c.ChaveCif) && membro(j, "gancho", c.Gancho) && membro(j, "ganchoSrv", c.GanchoSrv) &&
         membro(j, "desde", c.Desde) && membro(j, "semResposta", c.SemResposta) && membro(j, "modo", c.Modo) &&
         membro(j, "qrRetirado", c.QRRetirado) && membro(j, "central", c.Central);
}

std::string waPasta(const std::string& pasta) {
  std::string p = pasta == pastaDaContaMarcador ? pastaDados() : pasta;
  return p.find('\0') == std::string::npos ? p : "";
}

std::string waArquivo(const std::string& pasta) {
  std::string p = waPasta(pasta);
  return p.empty() ? "" : textoDoCaminho(caminhoFs(p) / "whatsapp.json");
}

waConfig waLer(const std::string& pasta) {
  waConfig c;
  std::string arq = waArquivo(pasta);
  if (!arq.empty())
    if (auto j = lerJSONValor(arq); !j || !waConfigDe(*j, c)) c = waConfig{};
  // The sealed token wins over a clear one. If it does not open, Token stays empty while TokenCif
  // is kept, which is the state tokenIlegivel reports.
  if (!c.TokenCif.empty()) {
    auto t = abrirSegredo(c.TokenCif);
    c.Token = c.tokenDe = t ? *t : "";
  } else if (!c.Token.empty()) {
    // This record keeps the clear token whether or not the migration manages to run, so the caller
    // can use it at once.
    waMigrarToken(pasta);
  }
  if (c.Idioma.empty()) c.Idioma = "pt_BR";
  if (c.Versao.empty()) c.Versao = "v23.0";
  return c;
}

Resultado<void> waGravar(const std::string& pasta, const waConfig& c) {
  std::string arq = waArquivo(pasta);
  if (arq.empty()) return falha("pasta da conta inválida");
  waConfig g = c;
  // Seals only a new or changed token. If tokenDe is "A" and Token is now "B", a new seal is made;
  // if both are "A", the stored one is kept. An empty Token also leaves TokenCif alone, so saving
  // other settings does not lose a token that cannot be opened here.
  if (!g.Token.empty() && (g.TokenCif.empty() || g.tokenDe != g.Token)) {
    auto selado = guardarSegredo(g.Token);
    if (!selado) return falha("não consegui proteger o token do WhatsApp: " + selado.error().msg);
    g.TokenCif = *selado;
  }
  g.Token.clear();
  if (falhaInjetada("whatsapp-config")) return falha("falha de teste ao gravar whatsapp.json");
  if (auto r = criarPasta(textoDoCaminho(caminhoFs(arq).parent_path())); !r) return r;
  return escreverAtomico(arq, jsonIndentado(waConfigJSON(g)));
}

void waMigrarToken(const std::string& pasta) {
  if (configTravada || !waConfigTrava.try_lock()) return;
  configTravada = true;
  waConfig c;
  std::string arq = waArquivo(pasta);
  // Reads the file again under the lock, because another thread may have sealed the token or
  // changed the settings since waLer read them.
  if (auto j = lerJSONValor(arq); j && waConfigDe(*j, c) && !c.Token.empty() && c.TokenCif.empty())
    if (auto r = waGravar(pasta, c); !r) logar("whatsapp: não consegui cifrar o token: {}", r.error().msg);
  configTravada = false;
  waConfigTrava.unlock();
}

std::string waBase(const waConfig& c) {
  // The variable replaces the whole base, version included. Trailing slashes go because paths such
  // as "/messages" bring their own.
  std::string u = envOu("TAVIK_GRAPH_URL", "");
  if (u.empty()) return std::string(grafoPadrao) + "/" + c.Versao;
  while (u.ends_with('/')) u.pop_back();
  return u;
}

void waRetirarQR(const std::string& pasta) {
  {
    WaConfigTravada t;
    waConfig c = waLer(pasta);
    // Clearing the mode makes later calls skip the write.
    if (c.Modo == "qr") {
      c.Modo.clear();
      c.QRRetirado = true;
      if (auto r = waGravar(pasta, c); !r) logar("whatsapp: não consegui gravar a saída do QR code: {}", r.error().msg);
    }
  }
  std::string p = waPasta(pasta);
  if (p.empty()) return;
  // The database goes together with SQLite's side files. This runs whatever the mode was, so files
  // that could not be deleted before are tried again; a missing one is no error.
  for (const char* nome : {"sessao.db", "sessao.db-wal", "sessao.db-shm", "sessao.db-journal"}) {
    std::string arq = textoDoCaminho(caminhoFs(p) / "WhatsApp" / caminhoFs(nome));
    std::error_code ec;
    if (std::filesystem::remove(caminhoFs(arq), ec)) logar("whatsapp: sessão do QR code apagada: {}", arq);
  }
}
