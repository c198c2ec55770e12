/*
 * Serves the "/sopro/" routes: the state of the image folder, its setting, the image list and one
 * image's file. Reads go through the shared index that soproIndexar returns, so a missing folder
 * shows up there as an error that each handler turns into its own reply. The page names an image
 * only by its key; the path on disk is looked up here and stays on this side. Saving a new folder
 * drops the index, so the next request reads the lists from the new place.
 */
#include "imaging/sopro_rotas.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/lista_imagens.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sopro.hpp"

ojson pacJson(const soproPac& p) {
  ojson j;
  j["id"] = p.ID;
  j["nome"] = p.Nome;
  j["sobrenome"] = p.Sobrenome;
  campoSeHouver(j, "nasc", p.Nasc);
  j["n"] = p.N;
  return j;
}

namespace {

// caminho is left out on purpose, since the stored path must not reach the page. The page sends
// chave back to arquivo to get the file.
ojson imgJson(const soproImg& i) {
  ojson j;
  j["chave"] = i.Chave;
  j["pac"] = i.Pac;
  j["quando"] = i.Quando;
  campoSeHouver(j, "sensor", i.Sensor);
  j["arquivo"] = i.Arquivo;
  return j;
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string citado(std::string_view s) {
  std::string r = "\"";
  // The bytes are read as unsigned so that those of a UTF-8 letter, all 0x80 or above, pass
  // unchanged. As signed values they would be negative and fall under the 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          r += b;
        } else {
          r += char(c);
        }
    }
  }
  return r + "\"";
}

// A folder that was not found still answers 200, with the reason in "erro", so the page gets the
// stored choice along with it.
void estado(Pedido&, Resposta& r) {
  ojson j;
  j["escolhida"] = lerSoproCfg();
  auto ind = soproIndexar();
  if (!ind) {
    j["erro"] = ind.error().msg;
  } else {
    j["pasta"] = (*ind)->raiz;
    j["pacientes"] = (*ind)->pacs.size();
    j["imagens"] = (*ind)->imgs.size();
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
  // An empty folder skips the checks and is saved as it is, which means no stored choice.
  if (!escolhida.empty()) {
    if (!winAbsoluto(escolhida))
      return jsonResp(r, 400, json{{"erro", "informe o caminho completo da pasta de imagens do SOPRO"}});
    std::string idx = plataforma::arquivoLocal(winJuntar(escolhida, sopro::listaPacientes));
    struct stat st{};
    if (idx.empty() || ::stat(idx.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return jsonResp(r, 400, json{{"erro", "essa pasta não tem o PATFILE.IDX do SOPRO; escolha a pasta "
                                            "\"Images SOPRO-Imaging\""}});
  }
  if (auto g = gravarCfgSensor(arqSoproCfg(), json{{"pasta", escolhida}}); !g)
    return jsonResp(r, 500, json{{"erro", g.error().msg}});
  // This comes after the save: dropped earlier, the index could be rebuilt from the old folder and
  // reused for 20 s.
  soproDescartarIndice();
  jsonResp(r, 200, json{{"ok", true}});
}

void imagens(Pedido& p, Resposta& r) {
  auto ind = soproIndexar();
  if (!ind) return jsonResp(r, 404, json{{"erro", ind.error().msg}});
  responderImagens(p, r, **ind, imgJson, pacJson);
}

// From the first bytes: "image/png", "image/jpeg", "image/bmp" or "" for no image.
std::string tipoDaImagem(std::string_view c) {
  if (c.size() >= 8 && c.substr(1, 3) == "PNG") return "image/png";
  if (c.size() >= 3 && c.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (c.size() >= 2 && c.substr(0, 2) == "BM") return "image/bmp";
  return "";
}

void arquivo(Pedido& p, Resposta& r) {
  std::string chave = p.parametro("chave");
  if (!chaveImagemValida(chave, "")) return textoResp(r, 400, "chave inválida");
  auto ind = soproIndexar();
  if (!ind) return textoResp(r, 404, ind.error().msg);
  auto it = (*ind)->porChave.find(chave);
  if (it == (*ind)->porChave.end()) return textoResp(r, 404, "404 page not found");
  // img points into the index, so ind has to live until the end of the handler. The search below
  // can sleep 8 times 500 ms, and another request may replace the current index meanwhile.
  const soproImg& img = (*ind)->imgs[it->second];
  std::string caminho = soproArquivoEsperando(**ind, img, [](auto d) { std::this_thread::sleep_for(d); });
  if (caminho.empty()) {
    logar("sopro: arquivo não achado (índice: {}, pasta: {})", citado(img.Arquivo), citado((*ind)->raiz));
    return textoResp(r, 404, "o arquivo desta radiografia não está mais na pasta do SOPRO");
  }
  // Cleared first so that a failure which sets no errno gives the fixed message, not a stale
  // system error.
  errno = 0;
  auto a = abrirParaEnviar(caminho);
  if (!a) return textoResp(r, 500, errno ? std::strerror(errno) : "não consegui abrir o arquivo");
  char cabeca[16];
  ssize_t n = 0;
  // pread may return fewer bytes than asked, hence the loop. An empty file leaves n at 0 and ends
  // in the 415 below.
  while (n < ssize_t(sizeof cabeca)) {
    ssize_t k = ::pread(a->fd->get(), cabeca + n, sizeof cabeca - n, n);
    if (k <= 0) break;
    n += k;
  }
  std::string tipo = tipoDaImagem(std::string_view(cabeca, size_t(n)));
  if (tipo.empty()) return textoResp(r, 415, "o arquivo não é uma imagem");
  r.set_header("Cache-Control", "private, max-age=3600");
  arquivoResp(p, r, *a, tipo);
}

}  // namespace

void soproRotas(Roteador& r) {
  r.registrar("/sopro/estado", estado);
  r.registrar("/sopro/pasta", pasta);
  r.registrar("/sopro/imagens", imagens);
  r.registrar("/sopro/arquivo", arquivo);
}
