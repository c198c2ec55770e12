/*
 * Answers four routes over an index of NanoPix's patients and images. The status, list and file
 * routes take the index from npIndexar and turn its failure into an error text for the caller. The
 * folder route checks and stores a new choice, then drops the index so that data gathered from the
 * former folder is not served on. The file route goes from key to index entry to open file, and
 * the file's first bytes decide whether it is converted to DICOM or sent as it is.
 */
#include "imaging/nanopix_rotas.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/lista_imagens.hpp"
#include "imaging/iosb.hpp"
#include "imaging/nanopix.hpp"
#include "imaging/nanopix_imagem.hpp"

ojson pacJson(const npPac& p) {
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
  campoSeHouver(j, "cep", p.CEP);
  campoSeHouver(j, "endereco", p.End);
  j["n"] = p.N;
  return j;
}

namespace {

constexpr const char* cacheImagem = "private, max-age=3600";

ojson imgJson(const npImg& i) {
  ojson j;
  j["chave"] = i.Chave;
  j["pac"] = i.Pac;
  j["quando"] = i.Quando;
  campoSeHouver(j, "dente", i.Dente);
  j["arquivo"] = i.Arquivo;
  return j;
}

void estado(Pedido&, Resposta& r) {
  ojson j;
  j["escolhida"] = lerNpCfg();
  // A failed index still answers 200: the chosen folder goes out together with the reason, so the
  // caller can show both.
  auto ind = npIndexar();
  if (!ind) {
    j["erro"] = ind.error().msg;
  } else {
    j["pasta"] = (*ind)->raiz;
    j["pacientes"] = (*ind)->pacs.size();
    j["imagens"] = (*ind)->imgs.size();
    j["semArquivo"] = (*ind)->semArq;
  }
  jsonResp(r, 200, j);
}

void pasta(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(8192);
  // A missing body, broken JSON, a value that is not an object and an absent "pasta" all end in
  // the same 400 below.
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  std::string escolhida;
  if (!j || !j->is_object() || !membro(*j, "pasta", escolhida))
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  escolhida = aparado(escolhida);
  // A choice that is empty after trimming skips the folder check and is stored as it is.
  if (!escolhida.empty()) {
    escolhida = npNormalizar(escolhida);
    if (!npValida(escolhida))
      return jsonResp(r, 400, json{{"erro", "essa pasta não tem o banco do NanoPix (database\\NanoPix.db3); escolha a "
                                            "pasta de dados dos pacientes do NanoPix (normalmente PatientData)"}});
  }
  // The index is dropped only after the write succeeds; a failed write leaves it in place.
  if (auto g = gravarCfgSensor(arqNpCfg(), json{{"pasta", escolhida}}); !g)
    return jsonResp(r, 500, json{{"erro", g.error().msg}});
  npDescartarIndice();
  jsonResp(r, 200, json{{"ok", true}});
}

void imagens(Pedido& p, Resposta& r) {
  auto ind = npIndexar();
  if (!ind) return jsonResp(r, 404, json{{"erro", ind.error().msg}});
  responderImagens(p, r, **ind, imgJson, pacJson);
}

void arquivo(Pedido& p, Resposta& r) {
  std::string chave = p.parametro("chave");
  // Checked before the index is asked for, so a malformed key costs no indexing.
  if (!chaveImagemValida(chave, "np:")) return textoResp(r, 400, "chave inválida");
  auto ind = npIndexar();
  if (!ind) return textoResp(r, 404, ind.error().msg);
  auto it = (*ind)->porChave.find(chave);
  if (it == (*ind)->porChave.end()) return textoResp(r, 404, "404 page not found");
  // porChave gives a position in imgs, so both must come from the same index.
  const npImg& img = (*ind)->imgs[it->second];
  // only a regular file, opened without waiting: a FIFO or device named by a database never
  // holds a request
  auto a = abrirParaEnviar(img.caminho);
  if (!a) return textoResp(r, 404, "o arquivo desta radiografia não está mais na pasta do NanoPix");
  const int fd = a->fd->get();
  char cabeca[132];
  ssize_t n = 0;
  // pread may return less than asked, so it repeats until the buffer is full or the file ends; a
  // read error counts as the end. The explicit offset leaves the descriptor's own position
  // untouched.
  while (n < ssize_t(sizeof cabeca)) {
    ssize_t k = ::pread(fd, cabeca + n, sizeof cabeca - n, n);
    if (k <= 0) break;
    n += k;
  }
  std::string_view c(cabeca, size_t(n));
  if (c.size() >= 4 && c.substr(0, 4) == "\x28\xB5\x2F\xFD") {
    // Reading restarts at byte 0, because the header above was only a peek; 0 bytes returned tells
    // lerIosb that the file has ended.
    off_t pos = 0;
    auto lida = lerIosb([&](char* buf, std::size_t max) -> Resultado<std::size_t> {
      ssize_t k = ::pread(fd, buf, max, pos);
      if (k < 0) return falha("não consegui ler o arquivo");
      pos += k;
      return std::size_t(k);
    });
    if (!lida) return textoResp(r, 415, "não consegui ler esta radiografia do NanoPix (" + lida.error().msg + ")");
    r.set_header("Cache-Control", cacheImagem);
    semFaixa(p);
    iosbOrigem origem{.chave = img.Chave, .pacId = img.Pac, .quando = img.Quando, .dentes = img.Dente};
    // A patient absent from the index only leaves name, birth date and sex unset; the image is
    // still sent.
    if (auto pac = (*ind)->pacs.find(img.Pac); pac != (*ind)->pacs.end()) {
      origem.pacNome = pac->second.Nome;
      origem.nasc = pac->second.Nasc;
      origem.sexo = pac->second.Sexo;
    }
    return bytesResp(r, dicom(*lida, origem), "application/dicom");
  }
  std::string tipo = npTipoArquivo(c, img.caminho);
  if (tipo.empty()) return textoResp(r, 415, "o arquivo não é uma imagem");
  r.set_header("Cache-Control", cacheImagem);
  arquivoResp(p, r, *a, tipo);
}

}  // namespace

void nanopixRotas(Roteador& r) {
  r.registrar("/nanopix/estado", estado);
  r.registrar("/nanopix/pasta", pasta);
  r.registrar("/nanopix/imagens", imagens);
  r.registrar("/nanopix/arquivo", arquivo);
}
