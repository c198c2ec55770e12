/*
 * Takes a posted backup through a temporary file to the day's name, thins the folder and puts
 * protected backups in a second one. receberCopia streams and checks the bytes and returns a
 * temporary file for guardarCopiaPronta, which renames it and prunes. segundaCopia sends a stored
 * file through copiarCopiaPara, which ends in the same guardarCopiaPronta, and records the outcome
 * in "copias.json". Both routes flush, sync and close the temporary file before the rename.
 * backupTrava is not locked here, so holding it is up to the callers; segundaCopia locks
 * copiasTrava itself.
 */
#include "data/copias.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <set>

#include "data/copias_pastas.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/config.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"
#include "base/descritor.hpp"

namespace fs = std::filesystem;
namespace ch = std::chrono;

TravaOrdenada backupTrava{posto::dados, "backupTrava"};
TravaOrdenada copiasTrava{posto::ajustes, "copiasTrava"};

namespace {
constexpr long long limitePadrao = 2147483648LL;
// Shared by the upload's header catcher and cabecalhoCopia, so a posted and a stored backup are
// judged by the same bytes.
constexpr size_t tamanhoCabecalho = 200;

Erro erroComStatus(std::string_view msg, int status) {
  Erro e{std::string(msg)};
  e.status = status;
  return e;
}

Erro erroDoSistema(const std::string& oQue, const std::string& caminho) {
  return Erro(oQue + " " + caminho + ": " + textoErrno(errno));
}

// ".copia-XXXXXX.tmp" in the folder, 0600.
Resultado<std::pair<Descritor, std::string>> criarTemporario(const std::string& pasta) {
  // Made in the destination folder itself, so the later rename stays within one file system.
  // mkostemps fills in the X's inside nome; the 4 is the length of ".tmp".
  std::string nome = textoDoCaminho(caminhoFs(pasta) / ".copia-XXXXXX.tmp");
  Descritor fd(::mkostemps(nome.data(), 4, O_CLOEXEC));
  if (!fd) return std::unexpected(erroDoSistema("open", nome));
  return std::pair{std::move(fd), nome};
}

// The bytes of a backup on their way to disk, in large writes.
class Gravador {
 public:
  Gravador(int fd, std::string nome) : fd_(fd), nome_(std::move(nome)) { buf_.reserve(1 << 18); }
  // The buffer never grows past its reserve: with 200000 bytes held, a piece of 100000 would pass
  // 262144, so the held bytes go out first. A piece as large as the buffer skips it. Nothing is
  // flushed on destruction; the owner must call descarregar at the end.
  Resultado<void> escrever(const char* d, size_t n) {
    if (buf_.size() + n > buf_.capacity()) {
      if (auto r = descarregar(); !r) return r;
      if (n >= buf_.capacity()) return escreverJa(d, n);
    }
    buf_.insert(buf_.end(), d, d + n);
    return {};
  }
  Resultado<void> descarregar() {
    auto r = escreverJa(buf_.data(), buf_.size());
    // Emptied even when the write failed, so after an error the file has a gap and must be given
    // up.
    buf_.clear();
    return r;
  }

 private:
  Resultado<void> escreverJa(const char* d, size_t n) {
    if (n && falhaInjetada("copias.escrever")) return falha("write " + nome_ + ": falha de teste");
    // write may take fewer bytes than asked; the loop goes on from where it stopped.
    while (n > 0) {
      ssize_t k = ::write(fd_, d, n);
      if (k < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(erroDoSistema("write", nome_));
      }
      d += k;
      n -= size_t(k);
    }
    return {};
  }
  int fd_;
  std::string nome_;
  std::vector<char> buf_;
};

// The header catcher: the first 200 bytes and the count of all bytes.
struct comecoCopia {
  std::string inicio;
  long long total = 0;
  void anotar(const char* d, size_t n) {
    // The header may arrive in pieces: after 150 bytes, a piece of 100 adds only its first 50.
    if (inicio.size() < tamanhoCabecalho) inicio.append(d, std::min(n, tamanhoCabecalho - inicio.size()));
    total += (long long)n;
  }
};

std::string doisDigitos(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string dataLocal(const DataHora& d) {
  return std::to_string(d.ano) + "-" + doisDigitos(d.mes) + "-" + doisDigitos(d.dia);
}

// "tavik-YYYY-MM-DD.json" read as a date; nothing for a name that is no valid date.
std::optional<ch::year_month_day> dataDaCopia(const std::string& nome) {
  // 6 for "tavik-", 10 for the date and 5 for ".json" make 21, which also keeps the fixed
  // positions below in range.
  if (nome.size() != 21 || !nome.starts_with("tavik-") || !nome.ends_with(".json")) return std::nullopt;
  auto numero = [&](size_t i, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t k = i; k < i + n; ++k) {
      if (nome[k] < '0' || nome[k] > '9') return std::nullopt;
      v = v * 10 + (nome[k] - '0');
    }
    return v;
  };
  auto a = numero(6, 4), m = numero(11, 2), d = numero(14, 2);
  if (!a || !m || !d || nome[10] != '-' || nome[13] != '-') return std::nullopt;
  ch::year_month_day data{ch::year(*a), ch::month(unsigned(*m)), ch::day(unsigned(*d))};
  // Digits alone are not enough: "tavik-2026-02-30.json" gets this far and is refused here.
  if (!data.ok()) return std::nullopt;
  return data;
}

// ISO year and week of a date: the week is the one of its Thursday.
std::pair<int, unsigned> semanaISO(ch::year_month_day data) {
  ch::sys_days dia{data};
  unsigned diaDaSemana = ch::weekday(dia).iso_encoding();  // 1 Monday .. 7 Sunday
  // Friday 2027-01-01 has day number 5, so its Thursday is 2026-12-31, 364 days after 1 January:
  // 364 / 7 + 1 gives week 53 of 2026.
  ch::sys_days quinta = dia + ch::days(4 - int(diaDaSemana));
  ch::year ano = ch::year_month_day(quinta).year();
  auto dias = (quinta - ch::sys_days(ano / ch::January / 1)).count();
  return {int(ano), unsigned(dias / 7 + 1)};
}

bool nomeDeCopia(const std::string& nome) {
  // Looser than dataDaCopia: "tavik-abcd-ef-gh.json" matches here and is listed, but is never
  // pruned.
  return ::fnmatch("tavik-\?\?\?\?-\?\?-\?\?.json", nome.c_str(), 0) == 0;
}
}  // namespace

long long limiteCopia() {
  static const long long limite = [] {
    std::string v = envSempre("TAVIK_LIMITE_COPIA", "");
    long long n = 0;
    // The whole text must be the number: "2000MB" stops at the M and, like a value too large for
    // long long, falls back to the default.
    auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || fim != v.data() + v.size() || n < 1) return limitePadrao;
    return n;
  }();
  return limite;
}

void limparTemporariosCopia(const std::string& pasta) {
  std::error_code ec;
  // The margin spares the temporary file of a backup still being received.
  auto limite = relogio::agoraSistema() - ch::hours(6);
  for (const auto& e : fs::directory_iterator(caminhoFs(pasta), ec)) {
    std::string nome = textoDoCaminho(e.path().filename());
    if (::fnmatch(".copia-*.tmp", nome.c_str(), 0) != 0) continue;
    std::error_code ec2;
    auto quando = fs::last_write_time(e.path(), ec2);
    if (ec2) continue;
    if (ch::file_clock::to_sys(quando) < limite) fs::remove(e.path(), ec2);
  }
}

// On success the temporary file is synced, closed and the caller's to rename or remove.
Resultado<std::string> receberCopia(const std::string& pasta, const FonteBytes& corpo, long long limite) {
  if (auto r = criarPasta(pasta); !r) return std::unexpected(r.error());
  limparTemporariosCopia(pasta);
  auto tmp = criarTemporario(pasta);
  if (!tmp) return std::unexpected(tmp.error());
  auto& [fd, nome] = *tmp;

  Gravador gravador(fd.get(), nome);
  comecoCopia comeco;
  bool grande = false;
  std::optional<Erro> erroEscrita;
  // every byte goes to the file and the header catcher before the checker sees it
  auto tee = [&](const Receptor& checador) {
    return corpo([&](const char* d, size_t n) {
      // Tested before writing, so the file never exceeds the limit: with a limit of 100 and 90
      // received, 10 more pass and 11 do not.
      if (comeco.total + (long long)n > limite) {
        grande = true;
        return false;
      }
      if (auto w = gravador.escrever(d, n); !w) {
        erroEscrita = w.error();
        return false;
      }
      comeco.anotar(d, n);
      return checador(d, n);
    });
  };
  auto conferido = conferirJSON(tee);

  Resultado<void> r;
  // Asked first, because refusing a piece stops the stream and so makes conferirJSON fail too.
  if (grande) {
    r = std::unexpected(erroComStatus(copiaGrandeDemais, 413));
  } else if (comeco.total < 20 || comeco.inicio.find("tavik-backup") == std::string::npos) {
    r = std::unexpected(erroComStatus(copiaInvalida, 400));
  } else if (erroEscrita) {
    r = std::unexpected(*erroEscrita);
  } else if (!conferido) {
    r = std::unexpected(erroComStatus(copiaIncompleta, 400));
  } else if (r = gravador.descarregar(); r && ::fsync(fd.get()) != 0) {
    r = std::unexpected(erroDoSistema("sync", nome));
  }
  // Closing can report a late write error; an error already found is kept instead.
  if (fd.fechar() != 0 && r) r = std::unexpected(erroDoSistema("close", nome));
  if (!r) {
    apagarArquivo(nome);
    return std::unexpected(r.error());
  }
  return nome;
}

std::string copiaDoDia(const std::string& pasta) {
  return textoDoCaminho(caminhoFs(pasta) / caminhoFs("tavik-" + dataLocal(localDe(relogio::agoraSistema())) + ".json"));
}

Resultado<std::string> guardarCopiaPronta(const std::string& pasta, const std::string& temporario) {
  // The date is taken now, not when the upload began: one started before midnight and finished
  // after it gets the new day's name.
  std::string final = copiaDoDia(pasta);
  // the day's earlier copy is replaced
  if (substituirArquivo(temporario, final) != 0) {
    // Built before the removal, which could change errno.
    Erro e = erroDoSistema("rename " + temporario, final);
    apagarArquivo(temporario);
    return std::unexpected(e);
  }
  sincronizarPasta(pasta);  // the new name must survive a power cut
  podarCopias(pasta);
  return final;
}

std::vector<std::string> copiasNaPasta(const std::string& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(caminhoFs(pasta), ec)) {
    std::error_code ec2;
    if (nomeDeCopia(textoDoCaminho(e.path().filename())) && e.is_regular_file(ec2)) r.push_back(textoDoCaminho(e.path()));
  }
  return r;
}

std::vector<std::string> copiasPodar(const std::vector<std::string>& caminhos) {
  std::vector<std::pair<ch::year_month_day, std::string>> datadas;
  for (const auto& c : caminhos)
    if (auto d = dataDaCopia(textoDoCaminho(caminhoFs(c).filename()))) datadas.emplace_back(*d, c);
  // Newest first, so the first file the loop meets in a week is that week's newest.
  std::sort(datadas.begin(), datadas.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<std::string> apagar;
  std::set<std::pair<int, unsigned>> semanas;
  // With daily files up to Sunday 2026-03-29, the 14 newest reach back to 16 March. 15 March opens
  // a new week and stays, 14 to 9 March go, and so on by Sundays until 25 January, the eighth; 18
  // January and older go. The 14 are files, not days, so gaps in the dates don't cost old backups.
  int semanais = 0;
  for (size_t i = 0; i < datadas.size(); ++i) {
    auto semana = semanaISO(datadas[i].first);
    if (i < 14) {
      semanas.insert(semana);
    } else if (semanas.contains(semana)) {
      apagar.push_back(datadas[i].second);
    } else if (semanais < 8) {
      semanas.insert(semana);
      ++semanais;
    } else {
      apagar.push_back(datadas[i].second);
    }
  }
  return apagar;
}

void podarCopias(const std::string& pasta) {
  for (const auto& c : copiasPodar(copiasNaPasta(pasta))) {
    // A file that cannot be removed is passed over and chosen again at a later pruning.
    std::error_code ec;
    fs::remove(caminhoFs(c), ec);
  }
}

Resultado<std::string> cabecalhoCopia(const std::string& caminho) {
  Descritor fd(abrirArquivo(caminho, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(erroDoSistema("open", caminho));
  return cabecalhoCopia(fd.get(), caminho);
}

Resultado<std::string> cabecalhoCopia(int fd, const std::string& caminho) {
  char buf[tamanhoCabecalho];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  // Must come before the cast below, which would turn -1 into a huge length.
  if (n < 0) return std::unexpected(erroDoSistema("read", caminho));
  return std::string(buf, size_t(n));
}

bool copiaProtegida(std::string_view cabecalho) {
  // The quotes and the ending matter: an unprotected "tavik-backup" satisfies receberCopia but not
  // this test.
  return cabecalho.find("\"tavik-backup-cripto\"") != std::string_view::npos;
}

// The copy gets today's name, whatever date origem carries, and the destination folder is pruned
// by the same rule as the first.
Resultado<std::string> copiarCopiaPara(const std::string& pasta, const std::string& origem) {
  if (auto r = criarPasta(pasta); !r) return std::unexpected(r.error());
  Descritor de(abrirArquivo(origem, O_RDONLY | O_CLOEXEC));
  if (!de) return std::unexpected(erroDoSistema("open", origem));
  auto tmp = criarTemporario(pasta);
  if (!tmp) return std::unexpected(tmp.error());
  auto& [fd, nome] = *tmp;
  Gravador gravador(fd.get(), nome);
  Resultado<void> r;
  std::vector<char> buf(1 << 18);
  for (;;) {
    ssize_t n = ::read(de.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r = std::unexpected(erroDoSistema("read", origem));
      break;
    }
    if (n == 0) break;
    if (r = gravador.escrever(buf.data(), size_t(n)); !r) break;
  }
  de.fechar();
  // A read or write error leaves r failed, which skips the flush and sync but still closes and
  // removes the file.
  if (r) r = gravador.descarregar();
  if (r && ::fsync(fd.get()) != 0) r = std::unexpected(erroDoSistema("sync", nome));
  if (fd.fechar() != 0 && r) r = std::unexpected(erroDoSistema("close", nome));
  if (!r) {
    apagarArquivo(nome);
    return std::unexpected(r.error());
  }
  return guardarCopiaPronta(pasta, nome);
}

void segundaCopia(const std::string& final, const std::string& pastaDados, const std::string& conta) {
  // Held from reading "copias.json" to writing it back, since lerCopiasCfgEm and gravarCopiasCfgEm
  // take no lock themselves.
  std::lock_guard trava(copiasTrava);
  if (pastaDados.empty() || conta == "-") return;
  copiasCfg cfg = lerCopiasCfgEm(pastaDados);
  const std::string& d = cfg.destino;
  if (d.empty()) return;

  auto cabecalho = cabecalhoCopia(final);
  std::error_code ec;
  std::string alvo;
  // A header that cannot be read counts as unprotected, so nothing is copied on a doubt. Every
  // failure below changes only erro; ultima keeps the last success.
  if (!cabecalho || !copiaProtegida(*cabecalho)) {
    cfg.erro = copiaNaoProtegida;
  } else if (!fs::is_directory(caminhoFs(d) / caminhoFs(nomePastaDestino), ec)) {
    // The test asks for the subfolder, not just d: an empty mount point left after a drive is
    // unplugged does not pass.
    cfg.erro = "não encontrei a pasta " + d + " (o pendrive ou o disco está desligado?)";
  } else if ((alvo = pastaDoDestinoDe(d, conta)).empty()) {
    cfg.erro = "nenhuma conta aberta neste computador";
  } else if (auto r = copiarCopiaPara(alvo, final); !r) {
    cfg.erro = "não consegui gravar em " + d + ": " + r.error().msg;
  } else {
    DataHora h = localDe(relogio::agoraSistema());
    cfg.ultima = dataLocal(h) + "T" + doisDigitos(h.hora) + ":" + doisDigitos(h.minuto);
    cfg.erro.clear();
  }
  (void)gravarCopiasCfgEm(pastaDados, cfg);
}

copiasCfg lerCopiasCfgEm(const std::string& pastaDados) {
  copiasCfg cfg;
  json j;
  lerJSON(textoDoCaminho(caminhoFs(pastaDados) / "copias.json"), j);
  // Anything but an object gives empty settings, which segundaCopia takes as no second folder
  // chosen.
  if (!j.is_object()) return cfg;
  membroTolerante(j, "destino", cfg.destino);
  membroTolerante(j, "ultima", cfg.ultima);
  membroTolerante(j, "erro", cfg.erro);
  return cfg;
}

Resultado<void> gravarCopiasCfgEm(const std::string& pastaDados, const copiasCfg& cfg) {
  // The file is rebuilt from cfg alone, so a caller changing one field must read the others first
  // or lose them.
  ojson j = {{"destino", cfg.destino}};
  campoSeHouver(j, "ultima", cfg.ultima);
  campoSeHouver(j, "erro", cfg.erro);
  return escreverAtomico(textoDoCaminho(caminhoFs(pastaDados) / "copias.json"), jsonIndentado(j, 1));
}

copiasCfg lerCopiasCfg() { return lerCopiasCfgEm(pastaDados()); }
Resultado<void> gravarCopiasCfg(const copiasCfg& cfg) { return gravarCopiasCfgEm(pastaDados(), cfg); }
