/*
 * Loads and stores the account record as JSON and derives from it the token that calls to the
 * service use. A request for the token goes from the file through contaLerDe to contaToken, which
 * checks the service address and opens the seal, and where needed through a check that the account
 * matches the open folder. An empty token stands for all the reasons not to have one. Only
 * formToken takes contaTrava here; the other functions leave the locking to their callers.
 */
#include "cloud/conta.hpp"

#include "cloud/nuvem.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/json.hpp"
#include "plataforma/segredos.hpp"
#include "base/trava_ordenada.hpp"

TravaOrdenada contaTrava{posto::arquivo, "contaTrava"};

// tokenCifrado must already hold the token this answer belongs to, since the hook pairs that token
// with the role. The role is stored with "titular" in place of an empty one before the hook sees
// it.
void contaCfg::anotarMembro(const std::string&, const std::string& u, const std::string& n,
                            const std::string& p) {
  papel = p.empty() ? "titular" : p;
  membroNome = n;
  membroUsuario = u;
  if (papelConferidoAnotar) papelConferidoAnotar(tokenCifrado, papel);
}

std::string arqConta() { return pastaBase() + "/Conta/conta.json"; }

namespace {
contaCfg contaLerDe(const std::string& arquivo) {
  contaCfg c;
  auto v = lerJSONValor(arquivo);
  if (!v || !v->is_object()) return c;
  const json& j = *v;
  membroTolerante(j, "servidor", c.servidor);
  membroTolerante(j, "tokenCifrado", c.tokenCifrado);
  membroTolerante(j, "usuario", c.usuario);
  membroTolerante(j, "email", c.email);
  membroTolerante(j, "nome", c.nome);
  membroTolerante(j, "cro", c.cro);
  membroTolerante(j, "conta", c.conta);
  membroTolerante(j, "entrou", c.entrou);
  membroTolerante(j, "validado", c.validado);
  membroTolerante(j, "semRelatorios", c.semRelatorios);
  membroTolerante(j, "semUso", c.semUso);
  membroTolerante(j, "papel", c.papel);
  membroTolerante(j, "membroNome", c.membroNome);
  membroTolerante(j, "membroUsuario", c.membroUsuario);
  if (auto it = j.find("saidas"); it != j.end() && it->is_array()) {
    for (const auto& s : *it) {
      // One damaged entry is skipped and the other pending sign-outs are kept.
      if (!s.is_object()) continue;
      contaSaida x;
      membroTolerante(s, "servidor", x.servidor);
      membroTolerante(s, "tokenCifrado", x.tokenCifrado);
      membroTolerante(s, "em", x.em);
      c.saidas.push_back(std::move(x));
    }
  }
  return c;
}
}  // namespace

contaCfg contaLer() { return contaLerDe(arqConta()); }

// Rewrites the whole file from the struct, so a change must start from a fresh contaLer under the
// same hold of contaTrava. A new field needs a line here and in contaLerDe, or it is lost at the
// next write.
Resultado<void> contaGravar(const contaCfg& c) {
  ojson j = ojson::object();
  campoSeHouver(j, "servidor", c.servidor);
  campoSeHouver(j, "tokenCifrado", c.tokenCifrado);
  campoSeHouver(j, "usuario", c.usuario);
  campoSeHouver(j, "email", c.email);
  campoSeHouver(j, "nome", c.nome);
  campoSeHouver(j, "cro", c.cro);
  campoSeHouver(j, "conta", c.conta);
  campoSeHouver(j, "entrou", c.entrou);
  campoSeHouver(j, "validado", c.validado);
  campoSeHouver(j, "semRelatorios", c.semRelatorios);
  campoSeHouver(j, "semUso", c.semUso);
  campoSeHouver(j, "papel", c.papel);
  campoSeHouver(j, "membroNome", c.membroNome);
  campoSeHouver(j, "membroUsuario", c.membroUsuario);
  if (!c.saidas.empty()) {
    ojson l = ojson::array();
    for (const auto& s : c.saidas)
      l.push_back(ojson{{"servidor", s.servidor}, {"tokenCifrado", s.tokenCifrado}, {"em", s.em}});
    j["saidas"] = std::move(l);
  }
  return gravarJSON(arqConta(), j);
}

// Reads under the base folder it is given, which need not be the one pastaBase names.
PcConta contaDaBase(const std::string& base) {
  contaCfg c = contaLerDe(base + "/Conta/conta.json");
  return {c.conta, contaToken(c)};
}

std::string contaToken(const contaCfg& c) {
  // The addresses must be equal as text. With another service configured the record counts as
  // signed out, but the sealed token stays in the file and works again when the address returns.
  if (c.tokenCifrado.empty() || c.servidor != nuvemServidor()) return "";
  auto t = abrirSegredo(c.tokenCifrado);
  return t ? *t : "";
}

std::string contaTokenDaPasta(const contaCfg& c) {
  return contaConfereComPasta(c.conta) ? contaToken(c) : "";
}

std::string formToken() {
  // Held over the read and the opening of the seal, so a sign-in cannot replace the record
  // halfway.
  std::lock_guard g(contaTrava);
  return contaTokenDaPasta(contaLer());
}

std::string contaTokenAgora() { return formToken(); }
