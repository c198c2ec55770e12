/*
 * Turns a payment's data into the unsigned XML of a DPS. validarNota comes first: it cleans the
 * fields, gathers the problems and returns a changed copy, and montarDPS relies on that copy, for
 * instance on a document number reduced to digits. montarDPS joins settings, number and note into
 * one string, with free text passed through escXML and amounts through dec2. idDPS and codRef
 * depend on their arguments alone, so the issuing code can compute them again later to ask after a
 * note and recognise it.
 */
#include "nfse/dps.hpp"

#include <openssl/sha.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <regex>

#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {

std::string digitos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// Guards the check-digit tests: eleven equal digits would pass the CPF sums (all ones give 54 * 10
// % 11 = 1), and fourteen zeros would pass the CNPJ ones. Callers test the length first.
bool todosIguais(const std::string& d) { return d.find_first_not_of(d[0]) == std::string::npos; }

// Every run of white space one blank, the ends trimmed.
std::string espacosSimples(std::string_view s) {
  std::string r;
  bool branco = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      branco = true;
      continue;
    }
    if (branco && !r.empty()) r += ' ';
    branco = false;
    r += c;
  }
  return r;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "ação" is 6 bytes but 4
// characters. The limits in validarNota are in characters, so accents do not shorten them.
size_t caracteres(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string esquerdaZeros(const std::string& s, size_t largura) {
  return s.size() >= largura ? s : std::string(largura - s.size(), '0') + s;
}

// The content goes in as it is, so free text must pass through escXML first. Empty content still
// gets a start and an end tag, as canonical XML asks.
void el(std::string& x, const char* nome, std::string_view conteudo) {
  x += '<';
  x += nome;
  x += '>';
  x += conteudo;
  x += "</";
  x += nome;
  x += '>';
}

}  // namespace

std::string escXML(std::string_view t) {
  std::string r;
  r.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = t[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF: EF BF BE / EF BF BF
    if (c == 0xEF && i + 2 < t.size() && (unsigned char)t[i + 1] == 0xBF &&
        ((unsigned char)t[i + 2] == 0xBE || (unsigned char)t[i + 2] == 0xBF)) {
      i += 2;
      continue;
    }
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      // An XML parser turns a raw carriage return into a line feed, and the hash of the signed
      // text would no longer match; canonical XML writes it as this reference.
      case '\r': r += "&#xD;"; break;
      default: r += char(c);
    }
  }
  return r;
}

bool cpfValido(std::string_view texto) {
  std::string d = digitos(texto);
  if (d.size() != 11 || todosIguais(d)) return false;
  for (int k = 9; k <= 10; ++k) {
    int soma = 0;
    // The weights fall to 2 at the last digit used. For 111444777 the first sum is 162, and 1620 %
    // 11 = 3; with that 3 included the second sum is 204, and 2040 % 11 = 5, so the number ends in
    // 35.
    for (int i = 0; i < k; ++i) soma += (d[i] - '0') * (k + 1 - i);
    int dv = soma * 10 % 11;
    if (dv == 10) dv = 0;
    if (dv != d[k] - '0') return false;
  }
  return true;
}

bool cnpjValido(std::string_view texto) {
  std::string d = digitos(texto);
  if (d.size() != 14 || todosIguais(d)) return false;
  static const int p1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int p2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int k = 12; k <= 13; ++k) {
    const int* p = k == 12 ? p1 : p2;
    int soma = 0;
    for (int i = 0; i < k; ++i) soma += (d[i] - '0') * p[i];
    int r = soma % 11;
    // For 112223330001 the first sum is 102, remainder 3, giving 8; with the 8 the second is 120,
    // remainder 10, giving 1. Remainders 0 and 1 would give 11 and 10, which are no digits, so
    // they become 0.
    int dv = r < 2 ? 0 : 11 - r;
    if (dv != d[k] - '0') return false;
  }
  return true;
}

std::string dec2(double valor) {
  // Rounds to the cent by adding a half and cutting: 19.999 becomes 2000.4, then 2000, then
  // "20.00".
  double v = double(int64_t(valor * 100 + 0.5)) / 100;
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

Resultado<nfseNota> validarNota(nfseNota n, const std::string& hoje) {
  std::vector<std::string> p;
  n.ref = aparado(n.ref);
  if (n.ref.empty()) p.push_back("ref (identificador do pagamento no Tavik) ausente");
  // Rounded before the test, so the value judged is the one that will be printed: 0.004 becomes
  // 0.00 and is refused.
  n.valor = std::stod(dec2(n.valor));
  if (!(n.valor > 0)) p.push_back("valor deve ser maior que zero");
  static const std::regex data(R"(^\d{4}-\d{2}-\d{2}$)");
  // Only a date of the right shape is compared with hoje; at fixed width, text order is date
  // order.
  if (!std::regex_match(n.data, data)) p.push_back("data da prestação inválida (use AAAA-MM-DD)");
  else if (n.data > hoje) p.push_back("a data da prestação (" + n.data + ") não pode ser futura");
  n.descricao = espacosSimples(n.descricao);
  if (n.descricao.empty()) p.push_back("descrição do serviço vazia");
  else if (caracteres(n.descricao) > 1000) p.push_back("descrição do serviço com mais de 1000 caracteres");
  std::string doc = digitos(n.tomador.documento);
  if (doc.empty()) p.push_back("CPF ou CNPJ do tomador não informado");
  else if (!(doc.size() == 11 && cpfValido(doc)) && !(doc.size() == 14 && cnpjValido(doc)))
    p.push_back("CPF/CNPJ do tomador inválido (" + n.tomador.documento + ")");
  n.tomador.documento = doc;
  n.tomador.nome = espacosSimples(n.tomador.nome);
  if (n.tomador.nome.empty()) p.push_back("nome do tomador não informado");
  else if (caracteres(n.tomador.nome) > 150) p.push_back("nome do tomador com mais de 150 caracteres");
  if (!p.empty()) {
    std::string m;
    for (size_t i = 0; i < p.size(); ++i) m += (i ? "; " : "") + p[i];
    return falha(TipoErro::entrada, m);
  }
  static const std::regex email(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  n.tomador.email = aparado(n.tomador.email);
  if (n.tomador.email.size() > 80 || !std::regex_match(n.tomador.email, email)) n.tomador.email.clear();
  std::vector<std::string> chaves;
  for (const auto& c : n.canceladas)
    if (std::string d = digitos(c); d.size() == 50) chaves.push_back(d);
  n.canceladas = std::move(chaves);
  return n;
}

Resultado<nfseNota> validarNota(nfseNota nota) {
  DataHora h = localDe(relogio::agoraSistema());
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", h.ano, h.mes, h.dia);
  return validarNota(std::move(nota), b);
}

std::string dataHoraLocal(relogio::Instante t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  long off = deslocamentoLocal(s, tm);
  char sinal = off < 0 ? '-' : '+';
  long horas = (off < 0 ? -off : off) / 3600;
  char b[96];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sinal, horas);
  return b;
}

std::string idDPS(const nfseCfg& cfg, long long numero) {
  bool cnpj = !cfg.cnpj.empty();
  // Fixed widths keep the parts apart: a CPF gets type 1 and three leading zeros to reach 14,
  // series "1" becomes "00001", and number 42 becomes fifteen digits ending in 42.
  return "DPS" + cfg.cMun + (cnpj ? "2" : "1") + esquerdaZeros(cnpj ? cfg.cnpj : cfg.cpf, 14) +
         esquerdaZeros(cfg.serie, 5) + esquerdaZeros(std::to_string(numero), 15);
}

std::string codRef(std::string_view ref) {
  // A short plain reference is its own code. Anything else, the empty one included, becomes the
  // first 10 bytes of its SHA-256 in hexadecimal; at 20 characters that can never equal a plain
  // one, which has at most 19.
  bool simples = !ref.empty() && ref.size() <= 19;
  for (char c : ref)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) simples = false;
  if (simples) return std::string(ref);
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(ref.data()), ref.size(), h);
  return hexMinusculo(h, 10);
}

std::pair<std::string, std::string> montarDPS(const nfseCfg& cfg, long long numero, const nfseNota& n,
                                              relogio::Instante agora) {
  std::string id = idDPS(cfg, numero);
  bool leiaute101 = cfg.versao == "1.01" && cfg.tpAmb == 2;
  std::string x;
  x.reserve(4096);
  x += std::string("<DPS xmlns=\"") + nfseXML::ns + "\" versao=\"" + cfg.versao + "\">";
  x += "<infDPS Id=\"" + id + "\">";
  el(x, "tpAmb", std::to_string(cfg.tpAmb));
  // Dated one minute before agora, so a local clock up to a minute fast does not put the issue
  // time in the future.
  el(x, "dhEmi", dataHoraLocal(agora - std::chrono::seconds(60)));
  el(x, "verAplic", "Tavik-1.8");
  el(x, "serie", cfg.serie);
  el(x, "nDPS", std::to_string(numero));
  el(x, "dCompet", n.data);
  el(x, "tpEmit", "1");
  if (leiaute101) el(x, "finNFSe", "0");
  el(x, "cLocEmi", cfg.cMun);
  x += "<prest>";
  if (!cfg.cnpj.empty()) el(x, "CNPJ", cfg.cnpj);
  else el(x, "CPF", cfg.cpf);
  if (!cfg.im.empty()) el(x, "IM", escXML(cfg.im));
  if (cfg.fone.size() >= 6 && cfg.fone.size() <= 20) el(x, "fone", cfg.fone);
  if (!cfg.email.empty()) el(x, "email", escXML(cfg.email));
  x += "<regTrib>";
  el(x, "opSimpNac", std::to_string(cfg.opSimpNac));
  if (cfg.opSimpNac == 3 && cfg.regApTribSN > 0) el(x, "regApTribSN", std::to_string(cfg.regApTribSN));
  el(x, "regEspTrib", std::to_string(cfg.regEspTrib));
  x += "</regTrib></prest><toma>";
  el(x, n.tomador.documento.size() == 14 ? "CNPJ" : "CPF", n.tomador.documento);
  el(x, "xNome", escXML(n.tomador.nome));
  if (!n.tomador.email.empty()) el(x, "email", escXML(n.tomador.email));
  x += "</toma><serv><locPrest>";
  el(x, "cLocPrestacao", cfg.cMun);
  x += "</locPrest><cServ>";
  el(x, "cTribNac", cfg.cTribNac);
  if (!cfg.cTribMun.empty()) el(x, "cTribMun", cfg.cTribMun);
  // The place of the description depends on the layout: before cNBS here, after cIntContrib in the
  // 1.01 form. The two conditions are opposites, so it is written once.
  if (!leiaute101) el(x, "xDescServ", escXML(n.descricao));
  if (!cfg.cNBS.empty()) el(x, "cNBS", cfg.cNBS);
  el(x, "cIntContrib", codRef(n.ref));
  if (leiaute101) el(x, "xDescServ", escXML(n.descricao));
  x += "</cServ></serv><valores><vServPrest>";
  el(x, "vServ", dec2(n.valor));
  x += "</vServPrest><trib><tribMun>";
  el(x, "tribISSQN", "1");
  el(x, "tpRetISSQN", std::to_string(cfg.tpRetISSQN));
  x += "</tribMun><totTrib>";
  // The branches exclude each other, so totTrib holds a single form of total; a value other than 2
  // and 3 gets the zero amounts.
  if (cfg.opSimpNac == 2) {
    el(x, "indTotTrib", "0");
  } else if (cfg.opSimpNac == 3) {
    el(x, "pTotTribSN", dec2(cfg.pTotTribSN));
  } else {
    x += "<vTotTrib>";
    el(x, "vTotTribFed", "0.00");
    el(x, "vTotTribEst", "0.00");
    el(x, "vTotTribMun", "0.00");
    x += "</vTotTrib>";
  }
  x += "</totTrib></trib></valores></infDPS></DPS>";
  return {id, x};
}

std::pair<std::string, std::string> montarDPS(const nfseCfg& cfg, long long numero, const nfseNota& n) {
  return montarDPS(cfg, numero, n, relogio::agoraSistema());
}
