/*
 * Gives the signing steps their shared tools: errors that carry their cause, digests computed by
 * OpenSSL, and PDF text and date strings. The availability check and the digest itself look the
 * algorithm up by the same name, so they agree on what can be computed. Dates are laid out as text
 * first and then go through pdfString.
 */
#include "pades/sign/helpers.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <ctime>

#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace sign {

Erro envolver(std::string passo, Erro causa) {
  Erro e(causa.tipo, passo + ": " + causa.msg);
  e.status = causa.status;
  // This comes last because the move empties causa, whose type, message and status are read above.
  e.causa = std::make_shared<const Erro>(std::move(causa));
  return e;
}

const char* nomeResumo(Resumo r) {
  switch (r) {
    case Resumo::MD5: return "MD5";
    case Resumo::SHA1: return "SHA1";
    case Resumo::SHA256: return "SHA256";
    case Resumo::SHA384: return "SHA384";
    case Resumo::SHA512: return "SHA512";
    case Resumo::RIPEMD160: return "RIPEMD160";
    case Resumo::nenhum: break;
  }
  return "";
}

bool resumoDisponivel(Resumo r) {
  if (r == Resumo::nenhum) return false;
  EVP_MD* md = EVP_MD_fetch(nullptr, nomeResumo(r), nullptr);
  EVP_MD_free(md);
  return md != nullptr;
}

size_t tamanhoResumo(Resumo r) {
  switch (r) {
    case Resumo::MD5: return 16;
    case Resumo::SHA1: case Resumo::RIPEMD160: return 20;
    case Resumo::SHA256: return 32;
    case Resumo::SHA384: return 48;
    case Resumo::SHA512: return 64;
    case Resumo::nenhum: break;
  }
  return 0;
}

std::string_view oidResumo(Resumo r) {
  switch (r) {
    case Resumo::SHA1: return "1.3.14.3.2.26";
    case Resumo::SHA256: return "2.16.840.1.101.3.4.2.1";
    case Resumo::SHA384: return "2.16.840.1.101.3.4.2.2";
    case Resumo::SHA512: return "2.16.840.1.101.3.4.2.3";
    default: return "";
  }
}

std::string calcularResumo(Resumo r, std::initializer_list<std::string_view> pedacos) {
  std::string saida(EVP_MAX_MD_SIZE, '\0');
  unsigned n = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, nomeResumo(r), nullptr);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  bool ok = md && c && EVP_DigestInit_ex(c, md, nullptr) == 1;
  // A failed step stops the later ones but not the frees below, and the result is then an empty
  // string, which callers can tell from a digest.
  for (auto p : pedacos) ok = ok && EVP_DigestUpdate(c, p.data(), p.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(c, reinterpret_cast<unsigned char*>(saida.data()), &n) == 1;
  EVP_MD_CTX_free(c);
  EVP_MD_free(md);
  saida.resize(ok ? n : 0);
  return saida;
}

Momento momentoLocal(std::chrono::sys_seconds t) {
  std::time_t s = t.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&s, &tm);
  return {t, std::chrono::minutes(deslocamentoLocal(s, tm) / 60)};
}

std::string pdfString(std::string_view texto) {
  bool ascii = true;
  for (unsigned char c : texto) ascii = ascii && c < 128;
  if (ascii) {
    std::string r = "(";
    for (char c : texto) {
      // An unescaped parenthesis or backslash could change where the string ends or what it says,
      // and a bare carriage return would be read back as a line feed.
      if (c == '\\') r += "\\\\";
      else if (c == ')') r += "\\)";
      else if (c == '(') r += "\\(";
      else if (c == '\r') r += "\\r";
      else r += c;
    }
    return r + ")";
  }
  // UTF-16BE with its byte-order mark; an invalid byte becomes U+FFFD
  std::string u16 = "\xFE\xFF";
  auto par = [&](uint32_t u) { u16 += char(u >> 8), u16 += char(u & 0xFF); };
  for (size_t i = 0; i < texto.size();) {
    size_t n = sequenciaUTF8(texto, i);
    uint32_t cp = 0xFFFD;
    if (n == 0) {
      n = 1;
    } else {
      auto b = reinterpret_cast<const unsigned char*>(texto.data() + i);
      // The mask drops the length bits of the lead byte, and the continuation bytes then add six
      // bits apiece: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = n == 1 ? b[0] : n == 2 ? (b[0] & 0x1F) : n == 3 ? (b[0] & 0x0F) : (b[0] & 0x07);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b[k] & 0x3F);
    }
    if (cp >= 0x10000) {
      // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which is written as D83D
      // DE00.
      cp -= 0x10000;
      par(0xD800 + (cp >> 10));
      par(0xDC00 + (cp & 0x3FF));
    } else {
      par(cp);
    }
    i += n;
  }
  return "<" + hexMinusculo(u16) + ">";
}

std::string pdfDateTime(const Momento& m) {
  using namespace std::chrono;
  auto local = m.instante + m.fuso;
  // Adding the zone first makes the fields local time, and floor keeps instants before 1970 on the
  // right day.
  auto dia = floor<days>(local);
  year_month_day d{dia};
  hh_mm_ss h{local - dia};
  long off = m.fuso.count();
  // The sign is taken off before dividing, so that -210 minutes becomes -03'30' with no second
  // minus sign.
  char sinal = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return pdfString(fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", int(d.year()),
                               unsigned(d.month()), unsigned(d.day()), h.hours().count(),
                               h.minutes().count(), h.seconds().count(), sinal, off / 60, off % 60));
}

}  // namespace sign
