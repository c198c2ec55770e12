/*
 * Answers the four "/alliage/" requests from the index that alIndexar returns. estado reports what
 * was found, pasta stores another folder and drops the index, imagens lists patients and images,
 * and arquivo sends one image by its key. Each request fetches the index afresh, and the shared
 * pointer keeps it alive until the answer is done even if another request replaces it.
 */
#include "imaging/alliage_rotas.hpp"

#include <unistd.h>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "imaging/alliage.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/lista_imagens.hpp"
#include "imaging/nanopix_imagem.hpp"

ojson pacJson(const alPac& p) {
  ojson j;
  j["id"] = p.ID;
  campoSeHouver(j, "ficha", p.Ficha);
  j["nome"] = p.Nome;
  campoSeHouver(j, "inv", p.Inv);
  campoSeHouver(j, "nasc", p.Nasc);
  campoSeHouver(j, "sexo", p.Sexo);
  campoSeHouver(j, "tel", p.Tel);
  campoSeHouver(j, "email", p.Email);
  campoSeHouver(j, "cpf", p.CPF);
  campoSeHouver(j, "endereco", p.End);
  j["n"] = p.N;
  return j;
}

namespace {

ojson imgJson(const alImg& i) {
  ojson j;
  j["chave"] = i.Chave;
  // Equals the patient's "id" in pacJson, which ties an image to its patient.
  j["pac"] = i.Pac;
  j["quando"] = i.Quando;
  campoSeHouver(j, "dente", i.Dente);
  j["arquivo"] = i.Arquivo;
  return j;
}

void estado(Pedido&, Resposta& r) {
  ojson j;
  j["escolhida"] = lerAlCfg();
  auto ind = alIndexar();
  if (!ind) {
    // A missing data folder is still answered with 200 and the reason in the body, next to the
    // stored choice.
    j["erro"] = ind.error().msg;
  } else {
    j["pasta"] = (*ind)->raiz;
    j["pacientes"] = (*ind)->pacs.size();
    j["imagens"] = (*ind)->imgs.size();
    j["semArquivo"] = 0;
  }
  jsonResp(r, 200, j);
}

void pasta(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(8192);
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  std::string escolhida;
  if (!j || !j->is_object() || !membro(*j, "pasta", escolhida))
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  escolhida = aparado(escolhida);
  // An empty folder skips the check and is stored as it is, which clears the choice.
  if (!escolhida.empty()) {
    // Normalised before it is checked, so the stored path is the base folder even if the user
    // picked a patient in it.
    escolhida = alNormalizar(escolhida);
    if (!alValida(escolhida))
      return jsonResp(r, 400, json{{"erro", "essa pasta não é a base de dados do programa do sensor; no programa, veja em "
                                            "Configurações → Caminho para a base de dados (normalmente a pasta Images ou "
                                            "Pacientes, com uma pasta para cada paciente)"}});
  }
  if (auto g = gravarCfgSensor(arqAlCfg(), json{{"pasta", escolhida}}); !g)
    return jsonResp(r, 500, json{{"erro", g.error().msg}});
  // Comes after the save, so that the next request builds its index under the new setting.
  alDescartarIndice();
  jsonResp(r, 200, json{{"ok", true}});
}

void imagens(Pedido& p, Resposta& r) {
  auto ind = alIndexar();
  if (!ind) return jsonResp(r, 404, json{{"erro", ind.error().msg}});
  responderImagens(p, r, **ind, imgJson, pacJson);
}

void arquivo(Pedido& p, Resposta& r) {
  std::string chave = p.parametro("chave");
  if (!chaveImagemValida(chave, "al:")) return textoResp(r, 400, "chave inválida");
  auto ind = alIndexar();
  if (!ind) return textoResp(r, 404, ind.error().msg);
  // The request supplies just a key; the path comes from the index, so a file outside it can't be
  // asked for.
  auto it = (*ind)->porChave.find(chave);
  if (it == (*ind)->porChave.end()) return textoResp(r, 404, "404 page not found");
  const alImg& img = (*ind)->imgs[it->second];
  auto a = abrirParaEnviar(img.caminho);
  if (!a) return textoResp(r, 404, "o arquivo desta radiografia não está mais na pasta do programa do sensor");
  char cabeca[132];
  ssize_t n = 0;
  // pread may return fewer bytes than asked, hence the loop, and it leaves the file position where
  // it was for the sending below. A short file simply gives a smaller n.
  while (n < ssize_t(sizeof cabeca)) {
    ssize_t k = ::pread(a->fd->get(), cabeca + n, sizeof cabeca - n, n);
    if (k <= 0) break;
    n += k;
  }
  std::string tipo = npTipoArquivo(std::string_view(cabeca, size_t(n)), img.caminho);
  // Decided before any header is set, so the refusal doesn't carry the cache time meant for
  // images.
  if (tipo.empty()) return textoResp(r, 415, "o arquivo não é uma imagem");
  r.set_header("Cache-Control", "private, max-age=3600");
  arquivoResp(p, r, *a, tipo);
}

}  // namespace

void alliageRotas(Roteador& r) {
  r.registrar("/alliage/estado", estado);
  r.registrar("/alliage/pasta", pasta);
  r.registrar("/alliage/imagens", imagens);
  r.registrar("/alliage/arquivo", arquivo);
}
