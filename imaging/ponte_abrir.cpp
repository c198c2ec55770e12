/*
 * Opens the sensor's program on a patient and serves the routes around it. psAbrirRota checks the
 * request, builds the arguments for the active program's mode, registers a wait for the new
 * images, starts the program and, for NanoPix, has the click automation choose the patient. If the
 * patient cannot be handed over, the reply often still succeeds and carries a notice telling the
 * user what to do by hand. The other routes bring Tavik or the program to the front and turn on
 * the SOPRO link, which needs SOPRO closed.
 */
#include "imaging/ponte_abrir.hpp"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>

#include "base/arquivo.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/ponte_esperas.hpp"
#include "imaging/ps_texto.hpp"
#include "imaging/sopro.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/processo.hpp"

namespace fs = std::filesystem;

namespace {

struct Data {
  int ano, mes, dia;
};
// "YYYY-MM-DD" that names a real day.
std::optional<Data> dataValida(const std::string& s) {
  static const std::regex forma("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  if (!std::regex_match(s, forma)) return std::nullopt;
  // The pattern has made sure of digits at these places, so stoi cannot throw. ok() then refuses
  // days such as 2023-02-30.
  Data d{std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2))};
  std::chrono::year_month_day ymd{std::chrono::year(d.ano), std::chrono::month(unsigned(d.mes)),
                                  std::chrono::day(unsigned(d.dia))};
  if (!ymd.ok()) return std::nullopt;
  return d;
}

// (first name, the rest) of the cleaned name.
std::pair<std::string, std::string> partesDoNome(const std::string& nome) { return psSepararNome(psTexto(nome, 80)); }

// ISO-8859-1: U+00A0 to U+00FF and ASCII as their byte, anything else "?".
std::string paraLatin1(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenciaUTF8(s, i);
    // A length of 0 would stall the loop, so such a byte is taken alone; from 0x80 up it ends as
    // "?".
    if (n == 0) n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    // "ã" is C3 A3: 3 shifted left by 6 plus 0x23 gives 0xE3, its one byte in Latin-1.
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    else if (n > 2) cp = 0x10000;  // beyond Latin-1 either way
    if (n == 1 && c >= 0x80) cp = 0xFFFD;
    r += cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) ? char(cp) : '?';
    i += n;
  }
  return r;
}

// Empty while no data folder is set; psArquivoVDDS turns that into an error.
std::string arqVDDS() { return gancho::pastaDados ? gancho::pastaDados() + "/ponte-sensor/vdds-paciente.ini" : ""; }

void liberarNanoPix() {
  if (auto t = npTelaAtual()) t->travar(false);
}

}  // namespace

// Gives a patient the same nine-digit number each time without storing it: the first 8 bytes of
// the SHA-1 are read as one big-endian number and brought into 900000000 to 999999999. If they
// read 1234567890123, the result is 967890123. Changing the prefix or the arithmetic would give
// known patients new numbers.
std::string psNumeroDerivado(const std::string& id) {
  std::string t = "tavik-paciente|" + id;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(t.data(), t.size(), d, &n, EVP_sha1(), nullptr);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return std::to_string(v % 100000000 + 900000000);
}

// Tries three sources in order: the number given, the only patient in SOPRO's index who matches,
// then a derived number. Several matches give no number but a notice, so that the images do not go
// to the wrong person.
PsNumero psNumeroSopro(const PsPac& pac, const std::string& numero) {
  static const std::regex digitos("^[0-9]{1,10}$");
  if (std::regex_match(numero, digitos)) return {numero, ""};
  auto ind = soproIndexar();
  if (ind) {
    const std::string alvo = psNormNome(pac.nome);
    std::vector<long long> candidatos;
    if (!alvo.empty())
      for (const auto& [n, sp] : (*ind)->pacs) {
        // The name may be split differently in SOPRO, so the first field alone and both orders of
        // the two fields are compared.
        bool mesmo = psNormNome(sp.Nome) == alvo || psNormNome(sp.Nome + " " + sp.Sobrenome) == alvo ||
                     psNormNome(sp.Sobrenome + " " + sp.Nome) == alvo;
        // Birth dates rule a patient out only when both sides have one and they differ.
        if (mesmo && (pac.nasc.empty() || sp.Nasc.empty() || pac.nasc == sp.Nasc)) candidatos.push_back(n);
      }
    if (candidatos.size() == 1) return {std::to_string(candidatos[0]), ""};
    if (candidatos.size() > 1) return {"", "há mais de um paciente com esse nome no SOPRO: escolha o paciente certo nele"};
  }
  long long n = std::stoll(psNumeroDerivado(pac.id));
  // Steps past numbers already in the index, going round from 999999999 to 900000000, for at most
  // 1000 steps. Without an index the derived number is used unchecked.
  for (int i = 0; ind && i < 1000 && (*ind)->pacs.contains(n); ++i) n = n >= 999999999 ? 900000000 : n + 1;
  return {std::to_string(n), ""};
}

Resultado<std::string> psArquivoVDDS(const PsPac& pac, const PsProg& prog) {
  std::string arq = arqVDDS();
  if (arq.empty()) return falha("nenhuma conta aberta");
  const std::string pasta = textoDoCaminho(caminhoFs(arq).parent_path());
  // mkdir makes one level only, so the data folder itself must exist. A folder left from an
  // earlier call is fine.
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return falha(pasta + ": " + std::strerror(errno));
  auto [primeiro, resto] = partesDoNome(pac.nome);
  std::string t = "[PATIENT]\r\nPVS=TAVIK\r\nBVS=" + prog.vdds + "\r\nPATID=" + psNumeroDerivado(pac.id) +
                  "\r\nLASTNAME=" + resto + "\r\nFIRSTNAME=" + primeiro + "\r\n";
  // Without a valid birth date the line is left out rather than written empty; the same goes for
  // SEX below with any other text.
  if (auto d = dataValida(pac.nasc)) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d%02d", d->ano, d->mes, d->dia);
    t += "BIRTHDAY=" + std::string(b) + "\r\n";
  }
  if (pac.sexo == "Feminino") t += "SEX=W\r\n";
  else if (pac.sexo == "Masculino") t += "SEX=M\r\n";
  t += "READY=0\r\nERRORLEVEL=0\r\n";
  // The text is UTF-8 up to here; characters outside Latin-1 reach the program as "?".
  if (auto g = escreverAtomico(arq, paraLatin1(t)); !g) return std::unexpected(g.error());
  ::chmod(arq.c_str(), 0600);
  return arq;
}

// Empty args mean that the program opens without a patient; psAbrirRota relies on this to decide
// whether an open program is in the way and whether the patient counts as handed over. The number
// is returned for SOPRO only.
PsArgs psArgumentos(const PsPac& pac, const PsProg& prog, const std::string& numero) {
  auto [primeiro, resto] = partesDoNome(pac.nome);
  if (prog.modo == "sopro") {
    PsNumero n = psNumeroSopro(pac, numero);
    if (n.numero.empty()) return {{}, "", n.aviso};
    return {{n.numero, resto, primeiro}, n.numero, ""};
  }
  if (prog.modo == "romexis") {
    std::string nasc;
    if (auto d = dataValida(pac.nasc)) {
      char b[16];
      std::snprintf(b, sizeof b, "%02d/%02d/%04d", d->dia, d->mes, d->ano);
      nasc = b;
    }
    // An unknown birth date stays as an empty fourth argument, so the number of arguments does not
    // change.
    return {{psNumeroDerivado(pac.id), resto, primeiro, nasc}, "", ""};
  }
  if (prog.modo == "vdds") {
    auto a = psArquivoVDDS(pac, prog);
    if (!a)
      return {{}, "", "não consegui preparar o arquivo do VDDS (" + a.error().msg + "): escolha o paciente no programa"};
    return {{*a}, "", ""};
  }
  return {};
}

Resultado<void> psExecutar(const std::string& exe, const std::vector<std::string>& args) {
  // Turns the configured Windows path into a path on this system; empty means that the program
  // cannot be reached here.
  std::string local = plataforma::arquivoLocal(exe);
  if (local.empty()) return falha("o programa não está neste computador");
  std::vector<std::string> argv{local};
  argv.insert(argv.end(), args.begin(), args.end());
  return iniciarDesligado(argv, textoDoCaminho(caminhoFs(local).parent_path()));
}

// Looks through /proc for a process whose executable has the same file name, without regard to
// case. The folder is not compared, so a copy elsewhere counts too. If /proc cannot be opened the
// answer is no.
bool psRodando(const std::string& exe) {
  const std::string nome = winUltimo(exe);
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool achou = false;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::error_code ec;
    auto alvo = fs::read_symlink("/proc/" + std::string(n) + "/exe", ec);
    // Links that cannot be read, such as those of other users' processes, are passed over.
    if (!ec && iguaisSemCaixa(textoDoCaminho(alvo.filename()), nome)) {
      achou = true;
      break;
    }
  }
  ::closedir(d);
  return achou;
}

void psAbrirRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(8192);
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  PsPac pac;
  std::string numero;
  bool assim = false;
  static const std::regex idValido("^[A-Za-z0-9_-]{1,64}$");
  bool ok = j && j->is_object() && j->contains("pac") && (*j)["pac"].is_object();
  if (ok) {
    const json& pj = (*j)["pac"];
    // A field may be missing but not have the wrong type. A missing id or name is still refused
    // below, since its empty text fails the checks there.
    ok = (!pj.contains("id") || membro(pj, "id", pac.id)) && (!pj.contains("nome") || membro(pj, "nome", pac.nome)) &&
         (!pj.contains("nasc") || membro(pj, "nasc", pac.nasc)) && (!pj.contains("sexo") || membro(pj, "sexo", pac.sexo)) &&
         (!j->contains("numero") || membro(*j, "numero", numero)) && (!j->contains("assim") || membro(*j, "assim", assim));
  }
  if (!ok || !std::regex_match(pac.id, idValido) || psTexto(pac.nome, 80).empty())
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  PsAtivo a = psAtivo();
  if (!a.erro.empty()) return jsonResp(r, 409, json{{"erro", a.erro}});
  if (a.prog.id.empty())
    return jsonResp(r, 404, json{{"erro", "nenhum programa do sensor foi encontrado neste computador; escolha em "
                                          "Configurações → Radiografias do sensor"}});
  if (auto c = psConferir(a.prog); !c) return jsonResp(r, 409, json{{"erro", c.error().msg}});
  const std::string& nome = a.prog.nome;
  PsArgs args = psArgumentos(pac, a.prog, numero);

  // NanoPix: the patient is chosen on its screen by the click automation
  auto tela = npTelaAtual();
  NpCfgEmUso uso;
  std::string ficha, npTexto;
  bool jaRodando = false;
  if (a.prog.id == "nanopix" && tela) {
    uso = npCfgEmUso();
    if (uso.ok) {
      // Without a record number no clicks are tried: the program is still started and the notice
      // asks the user to choose. jaRodando is set only when there is a record, and then an open
      // NanoPix is not started again.
      ficha = npFichaPara(numero, pac.nome);
      if (ficha.empty())
        npTexto = "Não achei " + psTexto(pac.nome, 80) +
                  " no NanoPix (ou há dois com esse nome). Cadastre ou selecione o paciente certo no NanoPix e clique em "
                  "Capturar.";
      else
        jaRodando = psRodando(a.prog.exe);
    }
  }
  // Arguments are read at the program's start, so a running one would stay on its old patient. The
  // caller can send "assim" to go ahead all the same; a program opened without arguments is not
  // held up here.
  if (!args.args.empty() && !assim && psRodando(a.prog.exe))
    return jsonResp(r, 409, ojson{{"aberto", true},
                                  {"programa", nome},
                                  {"erro", "O " + nome + " já está aberto, e aberto ele não troca para o paciente do Tavik. "
                                                         "Feche o " + nome + " e tente de novo: ele abre direto no paciente."}});

  // A program that delivers into a folder has nothing to watch until that folder is known, so no
  // wait is made and the reply has no id.
  const std::string fonte = a.prog.fonte == "pasta" && a.pasta.empty() ? "" : a.prog.fonte;
  std::shared_ptr<PsEspera> espera;
  std::string aviso = args.aviso;
  if (!fonte.empty()) {
    // Registered before the program starts, so that the wait's beginning lies before any image it
    // makes. An error here only adds to the notice and does not stop the opening.
    auto [e, erro] = psNovaEspera(fonte, a.pasta, relogio::agoraSistema(), "", true);
    espera = e;
    if (erro) aviso = aparado(aviso + " Ainda não consegui ler as imagens do " + nome + ": " + erro->msg + ".");
  }
  if (!jaRodando)
    if (auto x = psExecutar(a.prog.exe, args.args); !x) {
      // Nothing was opened, so the wait must not stay behind.
      if (espera) psTirarEspera(espera->id);
      return jsonResp(r, 500, json{{"erro", "não consegui abrir o " + nome + ": " + x.error().msg}});
    }
  bool entregue = !args.args.empty();
  std::string numeroVolta = args.numero;
  bool npSelecionou = false, imagem = false;
  if (!ficha.empty()) {
    // Does not queue behind whoever holds the clicks: if the lock is taken, the request goes on at
    // once and the user is asked to select the patient.
    std::unique_lock trava(npCliquesTrava(), std::try_to_lock);
    if (trava.owns_lock()) {
      auto ir = npIrParaCapturar(tela.get(), ficha, !jaRodando, uso.cfg);
      trava.unlock();
      if (!ir) {
        npTexto = "O Tavik não conseguiu escolher o paciente no NanoPix sozinho (" + ir.error().msg + ").";
      } else {
        // The clicks have chosen the patient, so from here the reply carries the NanoPix record
        // number instead of the one from the arguments.
        entregue = true;
        npSelecionou = true;
        numeroVolta = ficha;
        imagem = *ir && !uso.cfg.imagemOk;
      }
    } else {
      npTexto = "O Tavik está aprendendo onde clicar no NanoPix agora.";
    }
    // Completes either reason above, failed clicks or a busy lock, with the steps to do by hand.
    if (!entregue)
      npTexto += " No NanoPix, selecione " + psTexto(pac.nome, 80) + " (nº " + ficha + ") na lista e clique em Capturar.";
  }
  if (!npTexto.empty()) aviso = aparado(npTexto + " " + aviso);
  ojson resp{{"programa", nome}, {"fonte", fonte}, {"paciente", entregue}, {"numero", numeroVolta}, {"aviso", aviso}};
  // These two fields are sent only when the clicks succeeded and something is left to confirm;
  // otherwise they are absent, not false.
  if (npSelecionou && (uso.fabricaAguardando || imagem)) {
    resp["npConfirmar"] = true;
    resp["npImagem"] = imagem;
  }
  if (espera) {
    resp["id"] = espera->id;
    resp["inicio"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(espera->inicio.time_since_epoch()).count();
  }
  jsonResp(r, 200, resp);
}

void psTavikFrenteRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  liberarNanoPix();
  // Runs in the background so that the reply does not wait for the window change. The task holds
  // its own copy of t. The lock is released before this, even if the change fails.
  if (auto t = npTelaAtual()) emSegundoPlano("tavik-frente", [t](std::stop_token) { t->tavikFrente(); });
  jsonResp(r, 200, json{{"ok", true}});
}

void psProgramaFrenteRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  PsAtivo a = psAtivo();
  if (!a.erro.empty() || a.prog.id.empty())
    return jsonResp(r, 404, json{{"erro", "nenhum programa do sensor neste computador"}});
  bool feito = false;
  // NanoPix is reached only through the screen layer; without one, or without its window, feito
  // stays false and the reply is 409. Other programs are found by their executable.
  if (auto t = npTelaAtual(); t && a.prog.id == "nanopix") {
    if (auto j = t->janela()) feito = t->frente(j->h);
  } else if (a.prog.id != "nanopix") {
    feito = psProgramaFrente(a.prog.exe);
  }
  if (feito) return jsonResp(r, 200, json{{"ok", true}});
  jsonResp(r, 409, json{{"erro", "não achei o " + a.prog.nome + " aberto"}});
}

void psSoproLigarRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  PsAtivo a = psAtivo();
  if (a.prog.modo != "sopro") return jsonResp(r, 409, json{{"erro", "o programa do sensor escolhido não é o SOPRO"}});
  // SOPRO writes its settings when it closes, so a link made while it runs would be overwritten.
  if (psRodando(a.prog.exe))
    return jsonResp(r, 409, json{{"aberto", true},
                                 {"erro", "Feche o SOPRO antes: aberto, ele grava a configuração dele por cima ao fechar."}});
  if (auto l = soproLigar(); !l) return jsonResp(r, 500, json{{"erro", l.error().msg}});
  // The link's state is read again after the change, so the reply shows the result.
  jsonResp(r, 200, json{{"ok", true}, {"ligacao", soproLigacao()}});
}
