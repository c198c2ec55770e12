/*
 * Cancels a note by checking the key and reason, building and signing the event, sending it
 * compressed, and marking the matching ledger entry only after the service accepts it. Each
 * failure on the way becomes a status in the returned JSON, and the ledger stays untouched in
 * those cases. The two reports only read: one compares the certificate with the configured
 * document and its expiry, the other derives a status for each payment from the fields of its
 * ledger entry.
 */
#include "nfse/cancelamento.hpp"

#include <cctype>

#include "base/falhas.hpp"
#include "base/texto.hpp"
#include "nfse/assinatura.hpp"
#include "nfse/dps.hpp"
#include "signing/certwin.hpp"

using ojson = nlohmann::ordered_json;

namespace {

// Runs of whitespace become one blank, the ends trimmed.
std::string normalizarMotivo(std::string_view t) {
  std::string r;
  bool branco = false;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      branco = true;
      continue;
    }
    // A blank is written only when another character follows, so trailing whitespace vanishes; the
    // test on r drops the leading one. "  a \n b " gives "a b".
    if (branco && !r.empty()) r += ' ';
    branco = false;
    r += c;
  }
  return r;
}

// The first n characters (code points) of a UTF-8 text.
std::string primeirosCaracteres(const std::string& t, size_t n) {
  size_t i = 0;
  // Advancing at least one byte keeps the loop moving on an invalid sequence; the min below covers
  // a last sequence that claims to run past the end.
  for (size_t k = 0; k < n && i < t.size(); ++k) i += std::max<size_t>(1, sequenciaUTF8(t, i));
  return t.substr(0, std::min(i, t.size()));
}

// An absent member, a value that is not a string and a record that is not an object all give the
// empty text.
std::string textoDe(const nlohmann::json& reg, const char* k) {
  auto it = reg.find(k);
  return it != reg.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string montarEvento(const nfseCfg& cfg, const std::string& chave, long long codigo, const std::string& motivo,
                         relogio::Instante agora) {
  // The CNPJ wins when both documents are configured; the CPF is the author only without one.
  std::string autor = cfg.cnpj.empty() ? "<CPFAutor>" + cfg.cpf + "</CPFAutor>" : "<CNPJAutor>" + cfg.cnpj + "</CNPJAutor>";
  return "<pedRegEvento xmlns=\"" + std::string(nfseXML::ns) + "\" versao=\"" + cfg.versao + "\"><infPedReg Id=\"PRE" +
         chave + "101101\"><tpAmb>" + std::to_string(cfg.tpAmb) + "</tpAmb><verAplic>Tavik-1.8</verAplic><dhEvento>" +
         dataHoraLocal(agora - std::chrono::seconds(60)) + "</dhEvento>" + autor + "<chNFSe>" + chave +
         "</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>" + std::to_string(codigo) +
         "</cMotivo><xMotivo>" + escXML(motivo) + "</xMotivo></e101101></infPedReg></pedRegEvento>";
}

ojson cancelarNota(const nfseCfg& cfg, const nfseCert& cert, const sefin& cliente, nfseEstado& estado,
                   const std::string& chaveDada, long long codigo, const std::string& motivoDado) {
  std::string chave;
  for (char c : chaveDada)
    if (c >= '0' && c <= '9') chave += c;
  if (chave.size() != 50) return ojson{{"status", "invalida"}, {"mensagem", "Chave de acesso deve ter 50 dígitos."}};
  std::string motivo = normalizarMotivo(motivoDado);
  // Counted after normalising, in code points, so padding with blanks does not reach 15 and an
  // accented letter counts once.
  if (pontosDeCodigo(motivo) < 15)
    return ojson{{"status", "invalida"},
                 {"mensagem", "Descreva o motivo do cancelamento com pelo menos 15 caracteres."}};
  // Cutting by code points keeps an accented letter from being split into invalid UTF-8.
  motivo = primeirosCaracteres(motivo, 255);
  // Another code falls back to 1 instead of being refused: 3 is sent as 1.
  if (codigo != 1 && codigo != 2 && codigo != 9) codigo = 1;

  // Must equal the Id that montarEvento writes, since the signature's reference points to it: 3 +
  // 50 + 6 = 59 characters.
  std::string id = "PRE" + chave + "101101";
  auto assinado = assinarXML(montarEvento(cfg, chave, codigo, motivo, relogio::agoraSistema()), "infPedReg", id, cfg, cert);
  if (!assinado) return ojson{{"status", "erro"}, {"mensagem", assinado.error().msg}};
  auto r = cliente.evento(chave, gzipB64(*assinado));
  // "incerta" stays apart from "erro" so that the caller can tell an unknown outcome from a plain
  // failure.
  if (!r)
    return ojson{{"status", r.error().tipo == TipoErro::incerto ? "incerta" : "erro"}, {"mensagem", r.error().msg}};
  // A non-empty list holds the service's reasons for refusing the event.
  if (!r->empty()) {
    ojson erros = ojson::array();
    for (const auto& e : *r) erros.push_back(e);
    return ojson{{"status", "rejeitada"}, {"erros", erros}};
  }
  // ref stays null when no ledger entry has this key; the note is still reported as cancelled.
  ojson ref = nullptr;
  for (const auto& [k, reg] : estado.emissoes.items())
    if (textoDe(reg, "chave") == chave) {
      ref = k;
      break;
    }
  // The event is already accepted at this point, so the result of writing the ledger does not
  // change the answer.
  if (!ref.is_null()) {
    nlohmann::json campos = {{"cancelada", true}, {"canceladaEm", agoraISO()}};
    if (falhaInjetada("nfse-cancelada"))  // as a refused write: marked in memory only
      estado.emissoes[ref.get<std::string>()].update(campos);
    else
      (void)estado.atualizarGravando(ref.get<std::string>(), campos);
  }
  return ojson{{"status", "cancelada"}, {"chave", chave}, {"ref", ref}};
}

ojson statusNFSe(const nfseCfg& cfg, const nfseCert& cert, const nfseEstado& estado) {
  long long dias = diasAte(cert.validoAte);
  std::string doc = cfg.cnpj.empty() ? cfg.cpf : cfg.cnpj;
  // A company certificate matches on the first 8 digits, so one for 12345678000195 serves a clinic
  // set as 12345678000276. A certificate without a document number also counts as matching here.
  bool confere = cert.docNum.empty() || cert.docNum == doc ||
                 (cert.docTipo == "CNPJ" && doc.size() >= 8 && cert.docNum.size() >= 8 &&
                  cert.docNum.compare(0, 8, doc, 0, 8) == 0);
  ojson avisos = ojson::array();
  if (dias == -1) avisos.push_back("Certificado vencido.");
  else if (dias <= 30) avisos.push_back("Certificado vence em " + std::to_string(dias) + " dias.");
  if (!confere)
    avisos.push_back("O certificado é de " + cert.docTipo + " " + cert.docNum + ", diferente do CNPJ configurado (" +
                     doc + ").");
  ojson documento = nullptr;
  if (!cert.docNum.empty()) documento = ojson{{"tipo", cert.docTipo}, {"numero", cert.docNum}};
  // An expiry within 30 days adds a warning but leaves "pronto" true; an expired certificate or
  // another document makes it false.
  return ojson{{"pronto", dias >= 0 && confere},
               {"ambiente", cfg.ambiente},
               {"prestador", doc},
               {"certificado",
                {{"titular", cert.titular},
                 {"documento", documento},
                 {"validoAte", textoRFC3339(cert.validoAte, true)},
                 {"diasRestantes", dias},
                 {"origem", cert.windows ? "windows" : "arquivo"},
                 {"tipo", cert.windows ? cert.tipo : "A1"}}},
               {"proximoNumeroDps", estado.proximoNumero},
               {"serie", cfg.serie},
               {"assinatura", cfg.perfil},
               {"avisos", avisos}};
}

ojson consultarRefs(const nfseEstado& estado, const std::vector<std::string>& refs) {
  ojson l = ojson::array();
  for (const auto& ref : refs) {
    ojson e{{"ref", ref}};
    auto it = estado.emissoes.find(ref);
    if (it == estado.emissoes.end() || !it->is_object()) {
      // No entry, or one that is not an object, means the payment was not sent.
      e["status"] = "nao_enviada";
    } else if (std::string chave = textoDe(*it, "chave"); !chave.empty()) {
      auto c = it->find("cancelada");
      e["status"] = c != it->end() && c->is_boolean() && c->get<bool>() ? "cancelada" : "emitida";
      e["chave"] = chave;
      e["numero"] = textoDe(*it, "numero");
      e["emitidaEm"] = textoDe(*it, "emitidaEm");
    } else {
      auto env = it->find("enviando");
      // Without a key, a true "enviando" means a sending began whose result was not recorded,
      // hence "incerta"; otherwise the payment is "pendente".
      e["status"] = env != it->end() && env->is_boolean() && env->get<bool>() ? "incerta" : "pendente";
      auto u = it->find("ultimoErro");
      e["ultimoErro"] = u == it->end() ? ojson(nullptr) : ojson(*u);
    }
    l.push_back(e);
  }
  return l;
}
