/*
 * Answers the page's requests to deliver a PDF, either by sending it at once or by preparing the
 * chat for the user to finish by hand. A direct send reads the account's settings and goes to the
 * clinic's own number through waEnviar, or to the shared number through the waGancho slots. The
 * manual path saves the PDF, copies it for pasting and opens the chat with the text filled in. The
 * PDF travels as the request body and everything else as parameters. The handlers share no state
 * beyond the folder they were registered with.
 */
#include "whatsapp/whatsapp_envio_rotas.hpp"

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "data/copias_pastas.hpp"
#include "plataforma/abrir.hpp"
#include "plataforma/area_transferencia.hpp"
#include "whatsapp/whatsapp_central.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
constexpr size_t limitePdf = size_t(90) << 20;
constexpr const char* nomeEnviados = "Enviados pelo WhatsApp";
constexpr const char* whatsappWeb = "https://web.whatsapp.com/send";

// The document kind is checked before the slots, so a kind the shared number does not carry gets
// its own explanation. A "tipo" that is neither "doc" nor "nota", or whose slot is still empty,
// ends in the general 400 answer.
void enviarCentral(Pedido& p, Resposta& r, const std::string& pdf) {
  std::string tipo = p.parametro("tipo"), doc = p.parametro("doc");
  const char* outro =
      "Pelo WhatsApp do Tavik, só a nota fiscal, o orçamento, o termo de consentimento e o pedido de exame saem "
      "sozinhos. Use Abrir no WhatsApp.";
  if (tipo == "doc" && !wcDocsAceitos.contains(doc))
    return jsonResp(r, 400, json{{"erro", "Pelo WhatsApp do Tavik saem só orçamento, termo de consentimento e "
                                          "pedido de exame. Receita, atestado e declaração vão pelo WhatsApp da "
                                          "clínica: use Abrir no WhatsApp."}});
  // A placeholder: each branch that goes on to the check below assigns the real result first.
  Resultado<std::string> id = falha("");
  if (tipo == "doc" && waGancho::docCentral)
    id = waGancho::docCentral(p.parametro("para"), p.parametro("pid"), p.parametro("nome"), doc,
                              p.parametro("auto") == "1", p.parametro("ref"), pdf);
  else if (tipo == "nota" && waGancho::notaCentral)
    id = waGancho::notaCentral(p.parametro("para"), p.parametro("pid"), p.parametro("nome"), p.parametro("ref"),
                               p.parametro("emitida"), pdf);
  else
    return jsonResp(r, 400, json{{"erro", outro}});
  if (!id) {
    // Logs the reason code rather than the sentence; the page receives both.
    logar("whatsapp do tavik: {}:{}", tipo, id.error().motivo);
    return jsonResp(r, 502, json{{"erro", id.error().msg}, {"motivo", id.error().motivo}});
  }
  jsonResp(r, 200, ojson{{"ok", true}, {"id", *id}, {"central", true}});
}

void enviar(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  waConfig c = waLer(pasta);
  // Tested before the body is read, so an account without any automatic sending does not take in
  // up to 90 MiB for nothing.
  if (!c.apiPronto() && !c.central())
    return jsonResp(r, 400, json{{"erro", "O envio automático não está configurado (Configurações → WhatsApp)."}});
  std::string pdf = p.inicioDoCorpo(limitePdf);
  // Fewer than 100 bytes is treated as no PDF at all, which catches an empty body as well.
  if (pdf.size() < 100) return jsonResp(r, 400, json{{"erro", "PDF vazio."}});
  if (c.central()) return enviarCentral(p, r, pdf);
  auto id = waEnviar(p.parametro("para"), p.parametro("arquivo"), p.parametro("nome"), p.parametro("descricao"), c,
                     p.parametro("legenda"), pdf);
  if (!id) {
    logar("whatsapp: {}", id.error().msg);
    return jsonResp(r, 502, json{{"erro", id.error().msg}});
  }
  jsonResp(r, 200, ojson{{"ok", true}, {"id", *id}});
}

// The PDF is optional here: with an empty body nothing is saved or copied, "arquivo" comes back
// empty and "copiado" false, and the chat still opens.
void abrir(const std::string& pasta, Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::string tel = waDigitos(p.parametro("para"));
  std::string corpo = p.inicioDoCorpo(limitePdf);
  // A body that broke off below the limit is refused before anything is written to disk.
  if (!p.corpoCompleto() && corpo.size() < limitePdf) return jsonResp(r, 400, json{{"erro", "PDF inválido."}});
  std::string salvo;
  bool copiado = false;
  if (!corpo.empty()) {
    std::string pastaArq = pastaEnviados(pasta);
    if (pastaArq.empty())
      return jsonResp(r, 500, json{{"erro", "Não consegui salvar o PDF: pasta da conta inválida"}});
    // The file name comes from the request, so it passes through nomeSeguro before being joined to
    // the folder.
    std::string arq = textoDoCaminho(caminhoFs(pastaArq) / caminhoFs(nomeSeguro(p.parametro("arquivo"))));
    if (auto e = escreverAtomico(arq, corpo); !e)
      return jsonResp(r, 500, json{{"erro", "Não consegui salvar o PDF: " + e.error().msg}});
    salvo = arq;
    // A failed copy does not stop the request; the page learns of it from "copiado" and has the
    // saved path in "arquivo".
    copiado = copiarArquivo(arq).has_value();
  }
  // keys in alphabetical order; a space is %20 (a "+" would reach the chat as a plus sign)
  std::string consulta;
  // Either part may be missing: number 5511 with text "oi tudo" gives "phone=5511&text=oi%20tudo",
  // and without a number the query starts at "text=".
  if (!tel.empty()) consulta = "phone=" + tel;
  if (std::string texto = p.parametro("texto"); !texto.empty())
    consulta += (consulta.empty() ? "text=" : "&text=") + codificarURL(texto);
  bool app = temWhatsAppApp();
  std::string url = app ? "whatsapp://send?" + consulta : std::string(whatsappWeb) + "?" + consulta;
  if (auto e = abrirURL(url); !e) logar("whatsapp: não consegui abrir a conversa: {}", e.error().msg);
  jsonResp(r, 200, ojson{{"ok", true}, {"modo", app ? "app" : "web"}, {"arquivo", salvo}, {"copiado", copiado}});
}
}  // namespace

// Tries the folder beside the backups first and falls back when that path is not absolute or the
// folder cannot be created. An empty result means no usable place, which callers must test for.
std::string pastaEnviados(const std::string& pasta) {
  std::filesystem::path copias = caminhoFs(pastaBackups());
  if (copias.is_absolute())
    if (std::string p = textoDoCaminho(copias.parent_path() / caminhoFs(nomeEnviados)); criarPasta(p)) return p;
  std::filesystem::path dados = caminhoFs(waPasta(pasta));
  // never a relative path: it would land in the program's working folder
  if (!dados.is_absolute()) return "";
  // A failure to create this last choice is not reported here; it shows when the caller writes
  // into the folder.
  std::string reserva = textoDoCaminho(dados / caminhoFs(nomeEnviados));
  (void)criarPasta(reserva);
  return reserva;
}

// The handlers hold their own copy of the folder string, since they run long after this call has
// returned.
void whatsappEnvioRotas(Roteador& r, const std::string& pasta) {
  r.registrar("/whatsapp/enviar", [pasta](Pedido& p, Resposta& res) { enviar(pasta, p, res); });
  r.registrar("/whatsapp/abrir", [pasta](Pedido& p, Resposta& res) { abrir(pasta, p, res); });
  r.registrar("/whatsapp/pasta", [pasta](Pedido&, Resposta& res) {
    if (std::string p = pastaEnviados(pasta); !p.empty()) abrirPasta(p);
    textoResp(res, 200, "ok");
  });
}
