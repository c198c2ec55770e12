/*
 * Makes the HTTP calls to Meta's Graph API and keeps the key pair for receiving. Calls go through
 * waGraph, which encodes the body and adds the token, and then waPedir, which turns a lost
 * connection or a status outside 200 to 299 into an error. waAcharWABA uses them to find which
 * business account holds the configured number. The private key lives sealed in the configuration,
 * and the public one is derived from it on demand.
 */
#include "whatsapp/whatsapp_graph.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/texto.hpp"
#include "base/base64.hpp"
#include "plataforma/segredos.hpp"
#include "whatsapp/whatsapp_envio.hpp"

namespace {
using namespace std::chrono_literals;

constexpr size_t limiteGraph = 4u << 20;

using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A raw X25519 private key is exactly 32 bytes; any other size gives an empty pointer, which
// callers must test.
Chave chaveDe(const std::string& privada) {
  return Chave(privada.size() == 32 ? EVP_PKEY_new_raw_private_key(
                                          EVP_PKEY_X25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(privada.data()), 32)
                                    : nullptr,
               &EVP_PKEY_free);
}

}  // namespace

std::string waCampo(const json& j, const char* nome) {
  std::string v;
  membroTolerante(j, nome, v);
  return v;
}

// With redirects off, a 3xx answer comes back as it is and waPedir reports it as a failure, so the
// token is not carried on to another address.
PedidoHTTP waPedido(std::string metodo, std::string url) {
  PedidoHTTP p;
  p.metodo = std::move(metodo);
  p.url = std::move(url);
  p.tempoTotal = 90s;
  p.seguirRedirecionamentos = false;
  return p;
}

Resultado<std::string> waPedir(PedidoHTTP p, size_t limite) {
  std::string resposta;
  // the first bytes are all an answer needs; the rest is read and dropped
  p.receber = [&](const char* d, size_t n) {
    // With a limit of 10, 8 bytes held and 5 arriving, 2 are kept. The inner min stops the
    // unsigned subtraction from wrapping below zero. Returning true lets the transfer finish, so
    // the status is still obtained.
    resposta.append(d, std::min(n, limite - std::min(limite, resposta.size())));
    return true;
  };
  auto r = pedirHTTP(p);
  if (!r) {
    Erro e = r.error();
    e.msg = "Sem conexão com o WhatsApp (internet?): " + e.msg;
    return falha(std::move(e));
  }
  if (r->status < 200 || r->status > 299) return falha(waTraduz(r->status, resposta));
  return resposta;
}

// The value is percent-encoded first and its spaces are rewritten afterwards: "a b" becomes
// "a%20b" and then "a+b". Doing it the other way round would encode the plus itself.
std::string waFormulario(const waForm& campos) {
  std::string r;
  for (const auto& [k, v] : campos) {
    if (!r.empty()) r += '&';
    std::string valor = codificarURL(v);
    // a space is "+" in a form
    for (size_t i = valor.find("%20"); i != std::string::npos; i = valor.find("%20", i + 1))
      valor.replace(i, 3, "+");
    r += codificarURL(k) + "=" + valor;
  }
  return r;
}

// The body's type picks the encoding and the Content-Type; std::monostate sends neither. An empty
// token leaves out the Authorization header, as waAcharWABA needs when its tokens travel in the
// query.
Resultado<std::string> waGraph(std::string_view metodo, std::string_view caminho, const std::string& token,
                               const waCorpo& corpo, const waConfig& c) {
  PedidoHTTP p = waPedido(std::string(metodo), waBase(c) + std::string(caminho));
  if (const auto* f = std::get_if<waForm>(&corpo)) {
    p.cabecalhos.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    p.corpo = waFormulario(*f);
  } else if (const auto* j = std::get_if<ojson>(&corpo)) {
    p.cabecalhos.push_back({"Content-Type", "application/json"});
    p.corpo = jsonCompacto(*j);
  }
  if (!token.empty()) p.cabecalhos.push_back({"Authorization", "Bearer " + token});
  return waPedir(std::move(p), limiteGraph);
}

// Asks Meta about the token, gathers the accounts its WhatsApp permissions name, then looks for
// the configured PhoneID among each account's numbers.
Resultado<std::string> waAcharWABA(const waConfig& c) {
  auto r = waGraph("GET", "/debug_token?" + waFormulario({{"access_token", c.tokenApp()}, {"input_token", c.Token}}),
                   "", std::monostate{}, c);
  if (!r) return std::unexpected(r.error());
  auto j = jsonDecodificar(*r);
  const json* dados = j && j->is_object() && j->contains("data") ? &(*j)["data"] : nullptr;
  bool valido = false;
  if (!dados || !dados->is_object() || !membro(*dados, "is_valid", valido) || !valido)
    return falha("A Meta diz que o token não vale mais. Gere um token permanente de novo.");
  std::string app = waCampo(*dados, "app_id");
  // An answer without app_id is let through; only a different application is refused.
  if (!app.empty() && app != c.AppID)
    return falha("O token é de outro aplicativo (" + app + "), não do " + c.AppID +
                 ". Confira a Identificação do aplicativo.");
  std::vector<std::string> contas;
  if (auto s = dados->find("granular_scopes"); s != dados->end() && s->is_array())
    for (const auto& escopo : *s) {
      std::string nome = waCampo(escopo, "scope");
      if (nome != "whatsapp_business_management" && nome != "whatsapp_business_messaging") continue;
      std::vector<std::string> alvos;
      membroTolerante(escopo, "target_ids", alvos);
      // Both permissions usually name the same accounts, so repeats are skipped to avoid asking
      // about one twice.
      for (const auto& a : alvos)
        if (std::find(contas.begin(), contas.end(), a) == contas.end()) contas.push_back(a);
    }
  if (contas.empty())
    return falha("O token não tem a permissão whatsapp_business_management. Gere de novo marcando as duas "
                 "permissões do WhatsApp.");
  for (const auto& conta : contas) {
    auto l = waGraph("GET", "/" + codificarURL(conta) + "/phone_numbers?fields=id", c.Token, std::monostate{}, c);
    // An account that cannot be listed is passed over, so one failure does not hide a match in the
    // next.
    if (!l) continue;
    auto lista = jsonDecodificar(*l);
    if (!lista || !lista->is_object() || !lista->contains("data") || !(*lista)["data"].is_array()) continue;
    for (const auto& n : (*lista)["data"])
      if (waCampo(n, "id") == c.PhoneID) return conta;
  }
  // A single account is accepted even when its numbers could not be listed or did not show the
  // PhoneID; with two or more the choice would be a guess, so it fails.
  if (contas.size() == 1) return contas.front();
  return falha("Não achei a conta do WhatsApp Business deste número.");
}

// Returns the stored private key, or makes a new one when none is stored or it cannot be opened,
// decoded or loaded. A new key is only placed in c: the caller has to save c, or the next start
// makes another one with a different public key.
Resultado<std::string> waChave(waConfig& c) {
  if (!c.ChaveCif.empty())
    if (auto aberta = abrirSegredo(c.ChaveCif))
      if (auto bytes = base64Decodificar(*aberta); bytes && chaveDe(*bytes)) return *bytes;
  Chave nova(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
  std::string privada(32, '\0');
  // n goes in as the room available and comes back as the bytes written, hence the second test
  // against 32.
  size_t n = privada.size();
  if (!nova || EVP_PKEY_get_raw_private_key(nova.get(), reinterpret_cast<unsigned char*>(privada.data()), &n) != 1 ||
      n != 32)
    return falha("não consegui criar a chave de recebimento do WhatsApp");
  auto selada = guardarSegredo(base64Codificar(privada));
  if (!selada) return std::unexpected(selada.error());
  // Set only once sealing has worked, so a failure leaves the previous ChaveCif in place.
  c.ChaveCif = *selada;
  return privada;
}

// The 32 public bytes come out as 44 characters of base64. A private key of the wrong size ends in
// the error, through the empty pointer from chaveDe.
Resultado<std::string> waChavePublica(const std::string& privada) {
  Chave k = chaveDe(privada);
  std::string publica(32, '\0');
  size_t n = publica.size();
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(publica.data()), &n) != 1 || n != 32)
    return falha("chave de recebimento do WhatsApp inválida");
  return base64Codificar(publica);
}
