#include "imaging/sqlite_leitor.hpp"

#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "base/memoria.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_registro.hpp"

namespace {

const char* const textoOcupado = "o banco está sendo gravado agora; tento de novo em instantes";
const char* const textoGrande = "o arquivo do programa do sensor passa de 512 MB: o Tavik não o lê";

// The rollback journal of a writer that is at work now: it opens, begins with the journal magic
// and changed less than 120 s ago. One a crashed writer left behind does not block reading.
bool sqlDiarioQuente(const std::string& caminho, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho + std::string(externos::sufixoDiario));
  if (!arq) return false;
  auto tam = (*arq)->tamanho();
  if (!tam || *tam < 8) return false;
  char cab[8];
  auto lidos = (*arq)->ler(0, cab, sizeof cab);
  if (!lidos || *lidos != 8 || std::memcmp(cab, externos::magicDiario.data(), 8) != 0) return false;
  auto quando = (*arq)->modificado();
  return quando && relogio::agoraSistema() - *quando < std::chrono::seconds(120);
}

Resultado<std::uint32_t> sqlContador(const std::string& caminho, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho);
  if (!arq) return std::unexpected(arq.error());
  char cab[100];
  auto lidos = (*arq)->ler(0, cab, sizeof cab);
  if (!lidos) return std::unexpected(lidos.error());
  if (*lidos < sizeof cab) return falha("arquivo curto demais para ser um banco SQLite");
  return sqlBe32({cab, sizeof cab}, 24);
}

// The log's salts, or nothing while there is no log header: a writer that checkpoints and
// starts its log anew between our reads changes them.
std::optional<std::string> salGravado(std::string_view log) {
  if (log.size() < 32) return std::nullopt;
  return std::string(log.substr(16, 8));
}

struct EstadoDoLog {
  std::optional<std::string> sal;
  std::string quadro;  // up to one frame's bytes at fim
};
// The log's salts as the file system shows them now, and up to n bytes at fim (not read at 0).
EstadoDoLog estadoDoLog(const std::string& caminhoWal, const sqlArquivos& fs, std::uint64_t fim = 0,
                        std::size_t n = 0) {
  EstadoDoLog e;
  auto arq = fs.abrir(caminhoWal);
  if (!arq) return e;
  char cab[32];
  if (auto lidos = (*arq)->ler(0, cab, sizeof cab)) e.sal = salGravado({cab, *lidos});
  if (fim > 0) {
    e.quadro.resize(n);
    auto lidos = (*arq)->ler(fim, e.quadro.data(), n);
    e.quadro.resize(lidos ? *lidos : 0);
  }
  return e;
}

struct SomaWal {
  std::uint32_t s0 = 0, s1 = 0;
  bool be = false;
  void somar(std::string_view d) {
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
      std::uint32_t x0, x1;
      std::memcpy(&x0, d.data() + i, 4);
      std::memcpy(&x1, d.data() + i + 4, 4);
      if (be) {
        x0 = __builtin_bswap32(x0);
        x1 = __builtin_bswap32(x1);
      }
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  }
  bool confere(std::string_view s, std::size_t pos) const { return sqlBe32(s, pos) == s0 && sqlBe32(s, pos + 4) == s1; }
};

// Lays the committed frames of the log over the main file: the log is held open and each frame
// read once for its checksum, keeping where each page's latest committed version lies. A log that
// cannot be used leaves the main file alone; a log that was started anew since its salts were
// taken means a busy writer.
Resultado<void> lerWal(sqlBanco& banco, const std::string& caminhoWal,
                       const std::optional<std::string>& salAntes, const sqlArquivos& fs) {
  // a log that cannot be opened or read counts as none
  std::shared_ptr<sqlArquivo> arq;
  std::string cab;
  if (auto aberto = fs.abrir(caminhoWal)) {
    arq = std::move(*aberto);
    if (auto t = arq->tamanho(); t && *t > sqlTeto) return std::unexpected(errArquivoGrande());
    cab.resize(32);
    auto n = arq->ler(0, cab.data(), cab.size());
    cab.resize(n ? *n : 0);
  }
  // and still the same after our read: a restart writes the new header before its frames
  if (salGravado(cab) != salAntes || estadoDoLog(caminhoWal, fs).sal != salAntes)
    return std::unexpected(errBancoOcupado());
  if (cab.size() < 32) return {};
  std::uint32_t magic = sqlBe32(cab, 0);
  if ((magic | 1) != externos::magicWalBE || sqlBe32(cab, 8) != banco.tam) return {};
  SomaWal soma;
  soma.be = magic & 1;
  soma.somar(std::string_view(cab).substr(0, 24));
  if (!soma.confere(cab, 24)) return {};

  std::unordered_map<std::uint32_t, std::uint64_t> pendentes, gravadas;
  std::optional<std::uint32_t> tamanhoFinal;
  std::size_t quadro = 24 + std::size_t(banco.tam);
  std::string q(quadro, '\0');
  std::size_t lidos = 0;
  // to the first frame that is short or fails its check, wherever the log ends now: the bytes
  // found in that slot are what a writer's next frame changes
  std::uint64_t pos = 32;
  for (;; pos += quadro) {
    if (pos + quadro > sqlTeto) return std::unexpected(errArquivoGrande());
    auto n = arq->ler(pos, q.data(), quadro);
    if (!n) return std::unexpected(n.error());
    lidos = *n;
    if (lidos < quadro) break;
    std::string_view f = q;
    if (f.substr(8, 8) != std::string_view(cab).substr(16, 8)) break;
    soma.somar(f.substr(0, 8));
    soma.somar(f.substr(24));
    if (!soma.confere(f, 16)) break;
    pendentes[sqlBe32(f, 0)] = pos + 24;
    if (std::uint32_t apos = sqlBe32(f, 4)) {
      for (auto& [pagina, onde] : pendentes) gravadas[pagina] = onde;
      pendentes.clear();
      tamanhoFinal = apos;
    }
  }
  banco.marcas.fimDoLog = pos;
  banco.marcas.quadroEmFim = q.substr(0, lidos);
  if (gravadas.empty()) return {};
  banco.log = std::move(arq);
  banco.wal = std::move(gravadas);
  banco.npag = *tamanhoFinal;
  if (auto p1 = banco.wal.find(1); p1 != banco.wal.end()) {
    char t[4];
    auto r = banco.log->ler(p1->second + 56, t, sizeof t);
    if (!r) return std::unexpected(r.error());
    if (*r < sizeof t) return std::unexpected(errBancoOcupado());
    std::uint32_t texto = sqlBe32({t, sizeof t}, 0);
    banco.texto = texto == 0 ? 1 : int(texto);
  }
  return {};
}

Resultado<sqlBanco> sqlAbrirUmaVez(const std::string& caminho, const sqlArquivos& fs) {
  if (sqlDiarioQuente(caminho, fs)) return std::unexpected(errBancoOcupado());
  std::string caminhoWal = caminho + std::string(externos::sufixoWal);
  sqlBanco banco;
  banco.caminho = caminho;
  banco.arquivos = &fs;
  banco.marcas.sal = estadoDoLog(caminhoWal, fs).sal;
  auto c1 = sqlContador(caminho, fs);
  if (!c1) return std::unexpected(c1.error());
  auto aberto = fs.abrir(caminho);
  if (!aberto) return std::unexpected(aberto.error());
  banco.arquivo = std::move(*aberto);
  auto tamanho = banco.arquivo->tamanho();
  if (!tamanho) return std::unexpected(tamanho.error());
  if (*tamanho > sqlTeto) return std::unexpected(errArquivoGrande());
  char b[100];
  auto lidos = banco.arquivo->ler(0, b, sizeof b);
  if (!lidos) return std::unexpected(lidos.error());
  if (*lidos < sizeof b || std::string_view(b, 16) != externos::magicBanco)
    return falha("o arquivo não é um banco SQLite");
  std::string_view cab(b, sizeof b);
  auto c2 = sqlContador(caminho, fs);
  if (!c2 || *c2 != *c1 || sqlBe32(cab, 24) != *c1 || sqlDiarioQuente(caminho, fs))
    return std::unexpected(errBancoOcupado());
  banco.marcas.contador = *c1;

  auto u8 = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[i])); };
  std::uint32_t tam = u8(16) << 8 | u8(17);
  if (tam == 1) tam = 65536;
  if (tam < 512 || (tam & (tam - 1)) != 0) return falha("tamanho de página inválido no banco");
  banco.tam = tam;
  if (tam - u8(20) < 480) return falha("reserva de página inválida no banco");
  banco.util = tam - u8(20);
  std::uint32_t texto = sqlBe32(cab, 56);
  banco.texto = texto == 0 ? 1 : int(texto);
  banco.paginasNoArquivo = *tamanho / tam;
  std::uint64_t npag = banco.paginasNoArquivo;
  std::uint32_t declarado = sqlBe32(cab, 28);
  if (declarado != 0 && sqlBe32(cab, 92) == *c1 && declarado < npag) npag = declarado;
  banco.npag = std::uint32_t(std::min<std::uint64_t>(npag, UINT32_MAX));
  if (u8(18) == 2 || u8(19) == 2)
    if (auto r = lerWal(banco, caminhoWal, banco.marcas.sal, fs); !r) return std::unexpected(r.error());
  return banco;
}

}  // namespace

Resultado<void> sqlBanco::conferir() const {
  auto c = sqlContador(caminho, *arquivos);
  if (!c || *c != marcas.contador || sqlDiarioQuente(caminho, *arquivos)) return std::unexpected(errBancoOcupado());
  // pages not in the log we hold are read from the main file, where a checkpoint puts newer ones
  // only after a writer started the log anew or wrote frames past those we read
  auto log = estadoDoLog(caminho + std::string(externos::sufixoWal), *arquivos, marcas.fimDoLog, 24 + std::size_t(tam));
  if (log.sal != marcas.sal || log.quadro != marcas.quadroEmFim) return std::unexpected(errBancoOcupado());
  return {};
}

Erro errBancoOcupado() {
  Erro e(textoOcupado);
  e.codigo = "banco-ocupado";
  return e;
}

Erro errArquivoGrande() {
  Erro e(textoGrande);
  e.codigo = "arquivo-grande";
  return e;
}

bool ehBancoOcupado(const Erro& e) { return e.codigo == "banco-ocupado"; }
bool ehArquivoGrande(const Erro& e) { return e.codigo == "arquivo-grande"; }

Resultado<std::string> lerComTeto(const std::string& caminho, std::uint64_t teto, const sqlArquivos& fs) {
  auto arq = fs.abrir(caminho);
  if (!arq) return std::unexpected(arq.error());
  auto tam = (*arq)->tamanho();
  if (!tam) return std::unexpected(tam.error());
  if (*tam > teto) return std::unexpected(errArquivoGrande());
  // one byte more than the cap tells a file that grew past it since its size was asked
  std::string dados;
  std::size_t lidos = 0;
  std::optional<Erro> erro;
  // the buffer is filled by the reads alone, never cleared first: a copy of up to 512 MiB
  auto encher = [&](char* p, std::size_t capacidade) {
    paginasGrandes(p + lidos, capacidade - lidos);
    for (;;) {
      auto n = (*arq)->ler(lidos, p + lidos, capacidade - lidos);
      if (!n) {
        erro = n.error();
        return lidos;
      }
      lidos += *n;
      if (*n == 0 || lidos == capacidade) return lidos;
    }
  };
  std::size_t capacidade = std::size_t(std::min(*tam, teto) + 1);
  for (;;) {
    dados.resize_and_overwrite(capacidade, encher);
    if (erro) return std::unexpected(*erro);
    if (lidos < capacidade || lidos > teto) break;
    capacidade = std::size_t(std::min<std::uint64_t>(teto + 1, std::uint64_t(capacidade) * 2));
  }
  if (lidos > teto) return std::unexpected(errArquivoGrande());
  return dados;
}

Resultado<sqlBanco> sqlAbrir(const std::string& caminho, const sqlAmbiente& amb) {
  Resultado<sqlBanco> r = falha(errBancoOcupado());
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    if (tentativa > 0) {
      if (amb.dormir) amb.dormir(std::chrono::milliseconds(150));
      else std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    try {
      r = sqlAbrirUmaVez(caminho, *amb.arquivos);
    } catch (const std::exception& e) {
      return falha(std::string("banco ilegível (") + e.what() + ")");
    }
    if (r || !ehBancoOcupado(r.error())) return r;
  }
  return r;
}
