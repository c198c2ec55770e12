/*
 * Refuses requests by login role, matching the path against fixed tables of owner-only and
 * clinical routes. recusarPeloLoginLocal judges the login of this computer, while
 * recusarClinicaDaRecepcao judges the role the request carries, which may be a station's. Both
 * return true once they have written a 403, and the caller must then stop; false leaves the
 * response untouched.
 */
#include "network/papel_rotas.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include "base/resposta.hpp"
#include "network/caminhos_base.hpp"
#include "network/papel_local.hpp"
#include "cloud/conta.hpp"

namespace {
using Conjunto = std::unordered_set<std::string_view>;

// Matched by whole path. "/sinc/ligar" and "/sinc/desligar" must stay here even though a dentist
// may call them: rotasDoDentista only lifts the refusal this set causes.
const Conjunto rotasSoTitular = {
    "/copias/nuvem/senha", "/copias/nuvem/apagar-tudo", "/copias/nuvem/desligar",
    "/copias/nuvem/ligar", "/copias/nuvem/recuperacao", "/copias/nuvem/opcoes", "/copias/destino",
    "/copias/apagar-abertas", "/sinc/aprovar", "/sinc/ligar", "/sinc/desligar",
    "/nfse/certificado", "/nfse/certificado-windows", "/envio/config", "/gagenda/ligar",
    "/gagenda/desligar", "/gagenda/opcoes", "/gagenda/pode-tirar", "/gagenda/srv/ligar",
    "/gagenda/srv/desligar", "/gagenda/srv/opcoes", "/gagenda/srv/pode-tirar"};
// owner-only routes a dentist may call as well
const Conjunto rotasDoDentista = {"/sinc/ligar", "/sinc/desligar"};
const Conjunto rotasClinicas = {"/copias/arquivo", "/envio/recebido", "/envio/concluir",
                                "/encaminhar/imagem"};
// Each prefix ends in a slash, so only paths below it match.
constexpr std::array<std::string_view, 7> prefixosClinicos = {
    "/tomografias/", "/sopro/", "/nanopix/", "/alliage/", "/sensor/", "/encaminhar/area/",
    "/encaminhar/contrarref/"};
// covered by a clinical prefix, but open to the reception
const Conjunto rotasClinicasLivres = {"/sensor/estado"};

constexpr std::string_view textoSoTitular = "Só o titular da conta muda isto. Nada foi mudado.";
constexpr std::string_view textoNaoConfirmou =
    "O Tavik ainda não confirmou com o serviço quem está neste computador. Nada foi mudado. "
    "Confira a internet e tente de novo em um minuto.";
constexpr std::string_view textoRecepcaoBase =
    "A base da clínica guarda o prontuário de todos os pacientes: ela fica no computador do "
    "titular ou de um dentista. A recepção usa o Tavik ligado à base, ou no computador que já "
    "guarda os dados da clínica, sem a parte clínica.";
constexpr std::string_view textoRecepcaoSemBase =
    "Este computador não guarda os dados da clínica, e a recepção não recebe a chave deles. Ligue "
    "este computador à base da clínica (o computador do consultório) em Configurações → Rede da "
    "clínica → Ligar a um computador base. Nada foi aberto nem apagado.";
constexpr std::string_view textoClinico =
    "Esta parte é do prontuário clínico (exames, radiografias, fotos, cópias completas dos dados) "
    "e a recepção não abre. Nada foi mudado. Peça ao dentista.";

void textoRecusa(Resposta& r, std::string_view texto) {
  if (!r.has_header("X-Content-Type-Options")) r.set_header("X-Content-Type-Options", "nosniff");
  textoResp(r, 403, texto);
}

bool comPrefixoClinico(std::string_view c) {
  for (auto p : prefixosClinicos)
    if (c.starts_with(p)) return true;
  return false;
}

// Three ways to be clinical: a listed path, a clinical prefix without an exemption, or a DELETE
// below "/formularios/conta/". "/sensor/estado" matches the prefix "/sensor/" but is exempt, so it
// is not clinical.
bool clinica(const Pedido& p) {
  std::string_view c = p.caminho();
  return rotasClinicas.contains(c) || (!rotasClinicasLivres.contains(c) && comPrefixoClinico(c)) ||
         (p.metodo() == "DELETE" && c.starts_with("/formularios/conta/"));
}

// Picks the reason after loginTitular has said no: an empty role means the service has not
// confirmed the login yet, any other role means a known login that is not the holder's.
std::string_view textoDoLoginRecusado() {
  contaCfg c;
  {
    std::lock_guard g(contaTrava);
    c = contaLer();
  }
  return papelDoLoginConferido(c).first.empty() ? textoNaoConfirmou : textoSoTitular;
}
}  // namespace

bool rotaSoTitular(const Pedido& p) {
  return (p.caminho() == "/nfse/config" && p.metodo() == "POST") || rotasSoTitular.contains(p.caminho());
}

bool recusarPeloLoginLocal(Pedido& p, Resposta& r) {
  std::string_view c = p.caminho();
  // loginTitular decides here, not redePapelLocal, which answers "titular" for an unconfirmed
  // login too. A confirmed dentist calling "/sinc/ligar" passes this test and leaves at the
  // reception check below.
  if (rotaSoTitular(p) && !loginTitular() &&
      !(rotasDoDentista.contains(c) && redePapelLocal() == "dentista")) {
    std::string_view texto = textoDoLoginRecusado();
    // Paths below "/copias/" but outside "/copias/nuvem/" get plain text, the others JSON with a
    // code.
    if (c.starts_with("/copias/") && !c.starts_with("/copias/nuvem/"))
      textoRecusa(r, texto);
    else
      jsonResp(r, 403, ojson{{"codigo", "so-titular"}, {"erro", texto}});
    return true;
  }
  if (redePapelLocal() != "recepcao") return false;
  if (c == "/rede/base") {
    jsonResp(r, 403, ojson{{"erro", textoRecepcaoBase}, {"codigo", "recepcao-base"}});
    return true;
  }
  // The path is tested first because recepcaoSemBase may have to load the clinic data.
  if ((eDaBase(c) || c == "/rede/dados-locais") && recepcaoSemBase()) {
    jsonResp(r, 403, ojson{{"erro", textoRecepcaoSemBase}, {"codigo", "recepcao-sem-base"}});
    return true;
  }
  return false;
}

bool recusarClinicaDaRecepcao(Pedido& p, Resposta& r) {
  // papelDoPedido prefers the role stored in the request, so at a base a station's reception login
  // is refused even when the holder is signed in on the base itself.
  if (!clinica(p) || papelDoPedido(p) != "recepcao") return false;
  std::string_view c = p.caminho();
  if (c.starts_with("/tomografias/") || c.starts_with("/copias/"))
    textoRecusa(r, textoClinico);
  else
    jsonResp(r, 403, ojson{{"erro", textoClinico}, {"codigo", "so-clinica"}});
  return true;
}
