#include "imaging/nanopix_imagem.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <span>
#include <unordered_set>

#include "base/arquivo_sistema.hpp"
#include "base/pasta_listar.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/nanopix.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"

namespace {

// Rank of an image file's extension; the lower, the better.
int ordemExt(std::string_view ext) {
  if (ext == ".iosb" || ext == ".dcm" || ext == ".dicom") return 0;
  if (ext.empty()) return 1;
  if (ext == ".png") return 2;
  if (ext == ".jpg" || ext == ".jpeg") return 3;
  if (ext == ".bmp") return 4;
  if (ext == ".tif" || ext == ".tiff") return 5;
  return -1;
}

std::string extensao(std::string_view nomeMinusculo) {
  size_t k = nomeMinusculo.rfind('.');
  return k == std::string_view::npos ? "" : std::string(nomeMinusculo.substr(k));
}

std::string ultimoElemento(std::string_view s) {
  size_t k = s.find_last_of("\\/");
  return std::string(k == std::string_view::npos ? s : s.substr(k + 1));
}

// The first n characters of a UTF-8 text.
std::string cortar(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t c = 0; c < n && i < s.size(); ++c) {
    size_t t = sequenciaUTF8(s, i);
    i += t ? t : 1;
  }
  return std::string(s.substr(0, i));
}

std::string localDoBanco(const std::string& raiz) {
  return plataforma::arquivoLocal(winJuntar(winJuntar(raiz, nanopix::pastaDoBanco), nanopix::arquivoDoBanco));
}

}  // namespace

std::string npChave(std::string_view identidade) {
  std::string dados = "nanopix|" + std::string(identidade);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha1(), nullptr);
  return "np:" + hexMinusculo(d, 10);
}

std::string npTexto(const sqlVista& v) {
  if (v.tipo == sqlVista::Tipo::inteiro) return std::to_string(v.inteiro);
  if (v.tipo == sqlVista::Tipo::real) {
    char b[400];
    auto r = std::to_chars(b, b + sizeof b, v.real, std::chars_format::fixed);
    return r.ec == std::errc{} ? std::string(b, r.ptr) : "";
  }
  std::string r;
  bool espaco = false;
  for (char c : v.bytes) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      espaco = true;
      continue;
    }
    if (espaco && !r.empty()) r += ' ';
    espaco = false;
    r += c;
  }
  return r;
}

std::string npDentes(std::string_view texto) {
  std::vector<std::string> dentes;
  size_t i = 0;
  while (i <= texto.size()) {
    size_t j = i;
    while (j < texto.size() && texto[j] >= '0' && texto[j] <= '9') ++j;
    std::string_view p = texto.substr(i, j - i);
    bool fdi = p.size() == 2 && ((p[0] >= '1' && p[0] <= '4' && p[1] >= '1' && p[1] <= '8') ||
                                 (p[0] >= '5' && p[0] <= '8' && p[1] >= '1' && p[1] <= '5'));
    if (fdi && std::find(dentes.begin(), dentes.end(), p) == dentes.end()) dentes.emplace_back(p);
    i = j + 1;
  }
  if (dentes.empty() || dentes.size() > 3) return "";
  std::string r = dentes[0];
  for (size_t k = 1; k < dentes.size(); ++k) r += ", " + dentes[k];
  return r;
}

std::string npMarca(const std::string& raiz) {
  std::string r;
  std::string banco = localDoBanco(raiz);
  if (banco.empty()) return r;
  for (const std::string& c : {banco, banco + std::string(externos::sufixoWal)}) {
    struct stat st{};
    if (::stat(c.c_str(), &st) != 0) continue;
    long long ns = modificadoNs(st);
    r += std::to_string(st.st_size) + "." + std::to_string(ns) + ";";
  }
  return r;
}

std::string npExtDoTipo(std::string_view tipo) {
  std::string_view t = aparar(tipo);
  while (!t.empty() && (t.front() == '.' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
  t = aparar(t);
  std::string m = minusculas(t);
  if (m == "jpeg") return ".jpg";
  if (m == "tiff") return ".tif";
  if (m == "dicom") return ".dcm";
  if (m.empty() || ordemExt("." + m) < 0) return "";
  return "." + m;
}

namespace {

constexpr long maxArquivos = 400000;

void listar(const std::string& pasta, int separadores, const std::string& rel, npLista& l, long& conta) {
  // the entry's kind as the folder gives it; a status query only where it does not (links, some
  // file systems)
  auto lista = listarPasta(pasta);
  if (!lista) return;
  auto& nomes = *lista;
  std::sort(nomes.begin(), nomes.end());
  for (const auto& [n, tipo] : nomes) {
    if (conta > maxArquivos) return;
    std::string c = pasta + "/" + n;
    bool ehPasta = tipo == TipoEntrada::pasta;
    if (tipo == TipoEntrada::desconhecido || tipo == TipoEntrada::ligacao) {
      struct stat st{};
      if (::stat(c.c_str(), &st) != 0) continue;
      ehPasta = S_ISDIR(st.st_mode);
    }
    std::string r = rel.empty() ? n : rel + "/" + n;
    if (ehPasta) {
      if (iguaisSemCaixa(r, nanopix::pastaDoBanco) || separadores + (rel.empty() ? 0 : 1) > 5) continue;
      listar(c, separadores + (rel.empty() ? 0 : 1), r, l, conta);
      continue;
    }
    if (++conta > maxArquivos) return;
    std::string nome = minusculas(n);
    std::string ext = extensao(nome);
    if (ordemExt(ext) < 0) continue;
    l.porNome[nome].push_back(c);
    if (!ext.empty()) l.porBase[nome.substr(0, nome.size() - ext.size())].push_back(c);
  }
}

}  // namespace

npLista npListar(const std::string& raiz) {
  npLista l;
  l.porNome.reserve(1 << 16);
  l.porBase.reserve(1 << 16);
  long conta = 0;
  std::string local = plataforma::arquivoLocal(raiz);
  if (!local.empty()) listar(local, 0, "", l, conta);
  return l;
}

std::string npAchar(const npLista& lista, std::string_view nome, std::string_view tipo,
                    const std::vector<std::string>& pastas) {
  std::string n = aparado(nome);
  if (n.empty()) return "";
  if (winAbsoluto(n) || winTemDoisPontosBarra(n)) {
    std::string local = plataforma::arquivoLocal(n);
    struct stat st{};
    if (!local.empty() && ::stat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return local;
  }
  std::string el = minusculas(ultimoElemento(n));
  std::vector<std::string> cands;
  auto juntar = [&](const auto& tabela, const std::string& chave) {
    if (auto it = tabela.find(chave); it != tabela.end()) cands.insert(cands.end(), it->second.begin(), it->second.end());
  };
  juntar(lista.porNome, el);
  std::string ext = npExtDoTipo(tipo);
  if (!ext.empty() && !el.ends_with(ext)) juntar(lista.porNome, el + ext);
  if (cands.empty()) {
    juntar(lista.porBase, el);
    if (std::string e = extensao(el); !e.empty()) juntar(lista.porBase, el.substr(0, el.size() - e.size()));
  }
  std::string melhor;
  int melhorRank = 0;
  for (const auto& c : cands) {
    std::string m = minusculas(c);
    std::replace(m.begin(), m.end(), '/', '\\');
    int rank = 10 * std::max(0, ordemExt(extensao(minusculas(ultimoElemento(c)))));
    if (m.find("thumb") != std::string::npos || m.find("temp") != std::string::npos ||
        m.find("preview") != std::string::npos)
      rank += 100;
    for (const auto& p : pastas)
      if (!p.empty() && m.find("\\" + minusculas(p) + "\\") != std::string::npos) {
        rank -= 1000;
        break;
      }
    if (melhor.empty() || rank < melhorRank) {
      melhor = c;
      melhorRank = rank;
    }
  }
  return melhor;
}

std::string npTipoArquivo(std::string_view c, std::string_view caminho) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() >= 8 && c.substr(1, 3) == "PNG") return "image/png";
  if (c.size() >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return "image/jpeg";
  if (c.size() >= 2 && c.substr(0, 2) == "BM") return "image/bmp";
  if (c.size() >= 132 && c.substr(128, 4) == "DICM") return "application/dicom";
  if (c.size() >= 4 && (c.substr(0, 4) == std::string_view("II*\0", 4) || c.substr(0, 4) == std::string_view("MM\0*", 4)))
    return "image/tiff";
  std::string ext = extensao(minusculas(ultimoElemento(caminho)));
  if (ext == ".dcm" || ext == ".dicom") return "application/dicom";
  return "";
}

namespace {

TravaOrdenada indiceTrava{posto::modulo, "npIndiceTrava"};
std::shared_ptr<const npIndice> atual;

// The cells of a row by the names of the columns asked; a column the table lacks reads as "".
struct Linha {
  std::span<const std::string_view> nomes;
  std::span<const sqlVista> valores;
  std::string operator()(std::string_view nome) const {
    for (size_t i = 0; i < nomes.size(); ++i)
      if (nomes[i] == nome) return npTexto(valores[i]);
    return "";
  }
};

constexpr std::string_view colunasPaciente[] = {"id", "pk", "first_name", "last_name", "birthdate", "sex",
                                                "phone", "email", "social_id", "zipcode", "address"};
constexpr std::string_view colunasEstudo[] = {"patient_id", "image_name", "sop_instance_uid", "pk", "image_type",
                                              "datetime", "created_datetime", "body_part_examined"};

std::string dataISO(std::chrono::sys_seconds t, bool hora) {
  auto dia = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day d{dia};
  std::chrono::hh_mm_ss h{t - dia};
  char b[64];
  if (hora)
    std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02ld:%02ld", int(d.year()), unsigned(d.month()), unsigned(d.day()),
                  long(h.hours().count()), long(h.minutes().count()));
  else
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

npPac paciente(const Linha& c, relogio::Instante agora) {
  npPac p;
  p.Ficha = c("id");
  p.ID = c("pk");
  if (p.ID.empty()) p.ID = "f:" + p.Ficha;
  std::string nome = c("first_name"), sobrenome = c("last_name");
  p.Nome = aparado(nome + " " + sobrenome);
  if (!nome.empty() && !sobrenome.empty()) p.Inv = sobrenome + " " + nome;
  if (auto d = npData(c("birthdate")); d && *d < agora) p.Nasc = dataISO(*d, false);
  p.Sexo = npSexo(c("sex"));
  p.Tel = cortar(c("phone"), 40);
  std::string email = c("email");
  if (email.find('@') != std::string::npos && email.find(' ') == std::string::npos) p.Email = cortar(email, 120);
  p.CPF = npCPF(c("social_id"));
  std::string cep;
  for (char x : c("zipcode"))
    if (x >= '0' && x <= '9') cep += x;
  if (cep.size() == 8) p.CEP = cep.substr(0, 5) + "-" + cep.substr(5);
  p.End = cortar(c("address"), 200);
  return p;
}

Resultado<std::shared_ptr<const npIndice>> construir(const std::string& raiz, std::string marca,
                                                      relogio::Instante agora, const sqlAmbiente& amb) {
  // a writer at work, met when opening or while reading: the index built before serves meanwhile
  auto ocupado = [&](const Erro& e, std::string texto) -> Resultado<std::shared_ptr<const npIndice>> {
    if (ehBancoOcupado(e) && atual && atual->raiz == raiz) return atual;
    return falha(std::move(texto) + e.msg);
  };
  auto banco = sqlAbrir(localDoBanco(raiz), amb);
  if (!banco) return ocupado(banco.error(), "não consegui ler o banco do NanoPix: ");

  auto ind = std::make_shared<npIndice>();
  ind->raiz = raiz;
  ind->marca = std::move(marca);
  ind->quando = agora;
  std::unordered_map<std::string, std::string> porFicha;  // Ficha → ID
  auto pacientes = banco->percorrer(nanopix::tabelaPacientes, colunasPaciente,
                                    [&](std::span<const sqlVista> vs) -> Resultado<void> {
    npPac p = paciente(Linha{colunasPaciente, vs}, agora);
    if (p.Nome.empty()) return {};
    if (!p.Ficha.empty()) porFicha[p.Ficha] = p.ID;
    std::string id = p.ID;
    ind->pacs[id] = std::move(p);
    return {};
  });
  if (!pacientes) return ocupado(pacientes.error(), "banco do NanoPix: ");
  npLista lista = npListar(raiz);
  std::unordered_set<std::string> vistas;
  auto estudos = banco->percorrer(nanopix::tabelaEstudos, colunasEstudo,
                                  [&](std::span<const sqlVista> vs) -> Resultado<void> {
    Linha l{colunasEstudo, vs};
    auto f = porFicha.find(l("patient_id"));
    std::string nome = l("image_name");
    if (f == porFicha.end() || nome.empty()) return {};
    const npPac& p = ind->pacs[f->second];
    std::string ident = l("sop_instance_uid");
    if (ident.empty()) ident = "pk" + l("pk") + "|" + nome;
    std::string chave = npChave(ident);
    if (!vistas.insert(chave).second) return {};
    std::string caminho = npAchar(lista, nome, l("image_type"), {p.Ficha, p.ID});
    if (caminho.empty()) {
      ++ind->semArq;
      return {};
    }
    npImg img;
    img.Chave = chave;
    img.Pac = p.ID;
    auto d = npData(l("datetime"));
    if (!d) d = npData(l("created_datetime"));
    if (d) img.Quando = dataISO(*d, true);
    img.Arquivo = ultimoElemento(caminho);
    if (std::string e = extensao(minusculas(img.Arquivo)); e == ".iosb")
      img.Arquivo = img.Arquivo.substr(0, img.Arquivo.size() - e.size()) + ".dcm";
    img.Dente = npDentes(l("body_part_examined"));
    img.caminho = std::move(caminho);
    ind->imgs.push_back(std::move(img));
    return {};
  });
  if (!estudos) return ocupado(estudos.error(), "banco do NanoPix: ");
  std::stable_sort(ind->imgs.begin(), ind->imgs.end(), [](const npImg& a, const npImg& b) { return a.Quando < b.Quando; });
  for (size_t i = 0; i < ind->imgs.size(); ++i) {
    ind->porChave[ind->imgs[i].Chave] = i;
    ++ind->pacs[ind->imgs[i].Pac].N;
  }
  atual = ind;
  return std::shared_ptr<const npIndice>(ind);
}

}  // namespace

Resultado<std::shared_ptr<const npIndice>> npIndexar(const sqlAmbiente& amb) {
  std::lock_guard g(indiceTrava);
  std::string raiz = npRaiz();
  if (raiz.empty()) return falha(TipoErro::naoExiste, "não encontrei a pasta de dados do NanoPix neste computador");
  std::string marca = npMarca(raiz);
  auto agora = relogio::agoraSistema();
  if (atual && atual->raiz == raiz) {
    using namespace std::chrono;
    auto idade = agora - atual->quando;
    if (idade >= 0s && idade < 20s) return atual;
    if (idade >= 0s && marca == atual->marca && idade < 30min && !(atual->semArq > 0 && idade >= 5min)) return atual;
  }
  return construir(raiz, std::move(marca), agora, amb);
}

void npDescartarIndice() {
  std::lock_guard g(indiceTrava);
  atual.reset();
}

void npFrescar() {
  std::lock_guard g(indiceTrava);
  if (!atual) return;
  using namespace std::chrono;
  auto agora = relogio::agoraSistema();
  auto idade = agora - atual->quando;
  std::optional<relogio::Instante> novo;
  if (atual->semArq > 0 && idade > 10s) novo = agora - 6min;
  else if (idade > 2s && idade < 20s) novo = agora - 21s;
  if (!novo) return;
  // the index is shared read-only: its copy carries the older time
  auto c = std::make_shared<npIndice>(*atual);
  c->quando = *novo;
  atual = std::move(c);
}
