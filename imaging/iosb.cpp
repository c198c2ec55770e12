#include "imaging/iosb.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_DCtx_setMaxWindowSize: a window limit that is no power of two
#include <zstd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "base/memoria.hpp"
#include "base/resumo.hpp"

namespace {

const char* const textoFormato = "arquivo .iosb do NanoPix em formato que o Tavik não conhece";

std::unexpected<Erro> erroDescomprimir(std::string causa) {
  Erro e("não consegui descomprimir o .iosb: " + causa);
  e.causa = std::make_shared<const Erro>(std::move(causa));
  return std::unexpected(std::move(e));
}

// A read-only view of a FlatBuffers buffer; every read is checked against its end and a
// position of 0 means absent.
class fbuf {
 public:
  explicit fbuf(std::string_view b) : b_(b) {}

  std::optional<std::uint32_t> u32(std::uint64_t p) const {
    if (p + 4 > b_.size()) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, b_.data() + p, 4);
    return v;  // the platform is little-endian, as the file
  }
  std::optional<std::uint16_t> u16(std::uint64_t p) const {
    if (p + 2 > b_.size()) return std::nullopt;
    std::uint16_t v;
    std::memcpy(&v, b_.data() + p, 2);
    return v;
  }

  std::uint64_t campo(std::int64_t t, int i) const {
    auto s = u32(std::uint64_t(std::max<std::int64_t>(t, 0)));
    if (t < 0 || !s) return 0;
    std::int64_t v = t - std::int64_t(std::int32_t(*s));
    if (v < 0) return 0;
    auto z = u16(std::uint64_t(v));
    if (!z || *z < 4 || *z < 2 * i + 6) return 0;
    auto o = u16(std::uint64_t(v) + 4 + 2 * std::uint64_t(i));
    if (!o || *o == 0) return 0;
    return std::uint64_t(t) + *o;
  }

  std::uint64_t alvo(std::int64_t t, int i) const {
    std::uint64_t p = campo(t, i);
    if (p == 0) return 0;
    auto u = u32(p);
    if (!u || *u == 0 || p + *u >= b_.size()) return 0;
    return p + *u;
  }

  std::string_view vetor(std::int64_t t, int i) const {
    std::uint64_t v = alvo(t, i);
    if (v == 0) return {};
    auto c = u32(v);
    if (!c || *c == 0 || v + 4 + *c > b_.size()) return {};
    return b_.substr(std::size_t(v + 4), *c);
  }

  float f32(std::uint64_t p) const {
    auto u = p ? u32(p) : std::nullopt;
    return u ? std::bit_cast<float>(*u) : 0.0f;
  }

 private:
  std::string_view b_;
};

double espacamento(float f) {
  double v = std::round(double(f) * 100000) / 100000;  // half away from zero
  return v >= 0.005 && v <= 0.2 ? v : 0;              // a NaN fails both tests
}

// v as `bytes` little-endian bytes at the end of s.
void le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
}

// One data element, Explicit VR Little Endian; an odd value gets one pad byte.
void elemento(std::string& s, std::uint16_t grupo, std::uint16_t el, const char vr[2], std::string_view valor) {
  bool longo = std::memcmp(vr, "OB", 2) == 0 || std::memcmp(vr, "OW", 2) == 0;
  bool zero = longo || std::memcmp(vr, "UI", 2) == 0;
  std::size_t n = valor.size() + valor.size() % 2;
  le(s, grupo, 2);
  le(s, el, 2);
  s.append(vr, 2);
  if (longo) {
    le(s, 0, 2);
    le(s, n, 4);
  } else {
    le(s, n, 2);
  }
  s.append(valor);
  if (valor.size() % 2) s += zero ? '\0' : ' ';
}

std::string us(int v) { return {char(v & 0xff), char((v >> 8) & 0xff)}; }

// The fewest digits that read back as the same value, never with an exponent.
std::string decimal(double v) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  return std::string(b, r.ptr);
}

}  // namespace

Resultado<iosbImagem> iosbDecodificar(std::shared_ptr<const std::string> buffer) {
  std::string_view b = *buffer;
  fbuf f(b);
  auto raiz = f.u32(0);
  if (!raiz || *raiz == 0 || *raiz >= b.size()) return falha(textoFormato);
  std::int64_t r = *raiz;
  std::uint64_t linhas = 0, colunas = 0;
  iosbImagem img;
  if (std::uint64_t a = f.alvo(r, 0)) {
    auto ler = [&](int i) -> std::uint64_t {
      std::uint64_t p = f.campo(std::int64_t(a), i);
      auto v = p ? f.u32(p) : std::nullopt;
      return v ? *v : 0;
    };
    linhas = ler(29);
    colunas = ler(30);
    img.MmLinha = espacamento(f.f32(f.campo(std::int64_t(a), 31)));
    img.MmCol = espacamento(f.f32(f.campo(std::int64_t(a), 32)));
  }
  if (linhas == 0 || colunas == 0) {
    std::uint64_t p = f.campo(r, 1);
    if (p && p + 24 <= b.size()) {
      float w = f.f32(p + 16), h = f.f32(p + 20);
      auto inteiro = [](float x) { return x >= 1 && x <= 8000 && x == std::floor(x); };
      if (inteiro(w) && inteiro(h)) {
        colunas = std::uint64_t(w);
        linhas = std::uint64_t(h);
      }
    }
  }
  if (linhas < 1 || linhas > 8000 || colunas < 1 || colunas > 8000) return falha(textoFormato);
  std::uint64_t tamanho = linhas * colunas * 2;
  std::string_view pixels = f.vetor(r, 3);
  if (pixels.size() != tamanho) pixels = f.vetor(r, 2);
  if (pixels.size() != tamanho) return falha(textoFormato);
  img.Linhas = int(linhas);
  img.Colunas = int(colunas);
  img.Pixels = pixels;
  img.buffer = std::move(buffer);
  return img;
}

Resultado<iosbImagem> lerIosb(const iosbFonte& fonte) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return erroDescomprimir("sem memória para o descompressor");
  std::size_t r = ZSTD_DCtx_setMaxWindowSize(ctx.get(), iosbLimite);
  if (ZSTD_isError(r)) return erroDescomprimir(ZSTD_getErrorName(r));

  std::string saida;
  std::string entrada(ZSTD_DStreamInSize(), '\0');
  std::size_t produzidos = 0, pendente = 1;
  bool direto = false;  // the frame is decoded straight into the output, with no window of its own
  // one call of the decompressor into the output, grown up to the limit plus one byte; false
  // when it could make no progress
  auto crescer = [&](std::size_t n) {
    // the decompressor writes every byte before anyone reads it: no clearing first
    saida.resize_and_overwrite(std::min(iosbLimite + 1, n), [](char*, std::size_t k) { return k; });
    paginasGrandes(saida.data(), saida.size());
  };
  auto passo = [&](ZSTD_inBuffer& in) -> Resultado<bool> {
    if (produzidos == saida.size()) crescer(std::max<std::size_t>(saida.size() * 2, ZSTD_DStreamOutSize()));
    ZSTD_outBuffer out{saida.data(), saida.size(), produzidos};
    std::size_t consumidos = in.pos;
    pendente = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(pendente)) return erroDescomprimir(ZSTD_getErrorName(pendente));
    bool andou = out.pos != produzidos || in.pos != consumidos;
    produzidos = out.pos;
    if (produzidos > iosbLimite) return falha(textoFormato);
    if (direto && pendente == 0) {
      // a frame that follows may be larger than the room left: it goes through the window
      direto = false;
      if (std::size_t e = ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_stableOutBuffer, 0); ZSTD_isError(e))
        return erroDescomprimir(ZSTD_getErrorName(e));
    }
    return andou;
  };
  for (;;) {
    auto n = fonte(entrada.data(), entrada.size());
    if (!n) return erroDescomprimir(n.error().msg);
    if (*n == 0) break;
    ZSTD_inBuffer in{entrada.data(), *n, 0};
    if (saida.empty()) {
      // the size the frame announces, checked against the limit by the decoding itself
      unsigned long long anunciado = ZSTD_getFrameContentSize(entrada.data(), *n);
      if (anunciado != ZSTD_CONTENTSIZE_UNKNOWN && anunciado != ZSTD_CONTENTSIZE_ERROR) {
        crescer(std::size_t(std::min<unsigned long long>(anunciado, iosbLimite)) + 1);
        // the whole frame fits: no copy through the decompressor's own window
        direto = anunciado <= iosbLimite &&
                 !ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_stableOutBuffer, 1));
      }
    }
    while (in.pos < in.size)
      if (auto r = passo(in); !r) return std::unexpected(r.error());
  }
  // what the decompressor still holds once the input ended
  ZSTD_inBuffer vazio{nullptr, 0, 0};
  while (pendente != 0) {
    auto r = passo(vazio);
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  if (pendente != 0) return erroDescomprimir("o .iosb termina no meio de um quadro");
  saida.resize(produzidos);
  return iosbDecodificar(std::make_shared<const std::string>(std::move(saida)));
}

namespace {

// A UID under the root for UUID-derived identifiers: "2.25." and 128 bits of the SHA-256 of the
// text, in decimal, so the same image always gets the same UID.
std::string uid(std::string_view texto) {
  std::string h = hexSHA256(texto);
  unsigned __int128 v = 0;
  for (int i = 0; i < 32; ++i) v = v << 4 | unsigned(std::stoi(h.substr(std::size_t(i), 1), nullptr, 16));
  std::string d;
  do {
    d.insert(d.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v);
  return "2.25." + d;
}

std::string semTracos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// A sequence of items, all with defined lengths.
std::string sequencia(std::uint16_t grupo, std::uint16_t el, const std::vector<std::string>& itens) {
  std::string corpo;
  for (const std::string& item : itens) {
    le(corpo, 0xFFFE, 2);
    le(corpo, 0xE000, 2);
    le(corpo, item.size(), 4);
    corpo += item;
  }
  std::string s;
  le(s, grupo, 2);
  le(s, el, 2);
  s += "SQ";
  le(s, 0, 2);
  le(s, corpo.size(), 4);
  return s + corpo;
}

// A coded concept: the code, its scheme and its meaning.
std::string codigo(std::string_view valor, std::string_view esquema, std::string_view significado) {
  std::string item;
  elemento(item, 0x0008, 0x0100, "SH", valor);
  elemento(item, 0x0008, 0x0102, "SH", esquema);
  elemento(item, 0x0008, 0x0104, "LO", significado);
  return item;
}

// Where in the mouth the image lies, from its FDI teeth: laterality, the jaw as the anatomic
// region, and the teeth as its structures (the tooth in general when none is known).
struct Regiao {
  std::string lateralidade, regiao, estruturas;
};

// dentes: the index's FDI numbers, "11, 12".
Regiao regiaoDosDentes(std::string_view dentes) {
  bool direita = false, esquerda = false, superior = false, inferior = false;
  std::vector<std::string> itens;
  for (std::size_t i = 0; i + 1 < dentes.size(); i += 4) {
    std::string d(dentes.substr(i, 2));
    int q = d[0] - '0';
    (q == 1 || q == 4 || q == 5 || q == 8 ? direita : esquerda) = true;
    (q == 1 || q == 2 || q == 5 || q == 6 ? superior : inferior) = true;
    itens.push_back(codigo(d, "ISO3950", "Tooth " + d));
  }
  if (itens.empty()) itens.push_back(codigo("T-54000", "SRT", "Tooth"));
  Regiao r;
  r.lateralidade = direita && !esquerda ? "R" : esquerda && !direita ? "L" : "B";
  r.regiao = superior && !inferior   ? codigo("T-11170", "SRT", "Maxilla")
             : inferior && !superior ? codigo("T-11180", "SRT", "Mandible")
                                     : codigo("T-D1217", "SRT", "Maxilla and mandible");
  r.estruturas = sequencia(0x0008, 0x2228, itens);
  return r;
}

}  // namespace

std::string dicom(const iosbImagem& img, const iosbOrigem& origem) {
  // An intra-oral image requires its pixel spacing; one the file does not give is not made up (a
  // ruler on the image would lie): such an image goes out as a secondary capture, which needs none.
  bool comEspacamento = img.MmLinha > 0 || img.MmCol > 0;
  const std::string classe = comEspacamento ? "1.2.840.10008.5.1.4.1.1.1.3" : "1.2.840.10008.5.1.4.1.1.7";
  static const std::string implementacao = uid("Tavik: radiografias do NanoPix");
  std::string base = origem.chave.empty() ? "pixels|" + hexSHA256(img.Pixels) : "chave|" + origem.chave;
  std::string instancia = uid("instancia|" + base);
  std::string data = semTracos(origem.quando.substr(0, std::min<std::size_t>(origem.quando.size(), 10)));
  std::string hora = origem.quando.size() >= 16 ? semTracos(origem.quando.substr(11, 5)) + "00" : "";
  if (data.size() != 8) data.clear(), hora.clear();

  std::string meta;
  elemento(meta, 0x0002, 0x0001, "OB", std::string_view("\x00\x01", 2));
  elemento(meta, 0x0002, 0x0002, "UI", classe);
  elemento(meta, 0x0002, 0x0003, "UI", instancia);
  elemento(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  elemento(meta, 0x0002, 0x0012, "UI", implementacao);
  elemento(meta, 0x0002, 0x0013, "SH", "TAVIK");

  std::string s(128, '\0');
  s.reserve(4096 + img.Pixels.size());
  paginasGrandes(s.data(), s.capacity());
  s += "DICM";
  std::uint32_t n = std::uint32_t(meta.size());
  elemento(s, 0x0002, 0x0000, "UL", std::string{char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16 & 0xff), char(n >> 24)});
  s += meta;
  elemento(s, 0x0008, 0x0005, "CS", "ISO_IR 192");
  elemento(s, 0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY");
  elemento(s, 0x0008, 0x0016, "UI", classe);
  elemento(s, 0x0008, 0x0018, "UI", instancia);
  elemento(s, 0x0008, 0x0020, "DA", data);
  elemento(s, 0x0008, 0x0023, "DA", data);
  elemento(s, 0x0008, 0x0030, "TM", hora);
  elemento(s, 0x0008, 0x0033, "TM", hora);
  elemento(s, 0x0008, 0x0050, "SH", "");
  elemento(s, 0x0008, 0x0060, "CS", "IO");
  if (!comEspacamento) elemento(s, 0x0008, 0x0064, "CS", "WSD");
  elemento(s, 0x0008, 0x0068, "CS", "FOR PRESENTATION");
  elemento(s, 0x0008, 0x0070, "LO", "NanoPix");
  elemento(s, 0x0008, 0x0090, "PN", "");
  Regiao regiao = regiaoDosDentes(origem.dentes);
  s += sequencia(0x0008, 0x2218, {regiao.regiao});
  s += regiao.estruturas;
  elemento(s, 0x0010, 0x0010, "PN", origem.pacNome);
  elemento(s, 0x0010, 0x0020, "LO", origem.pacId);
  std::string nasc = semTracos(origem.nasc);
  elemento(s, 0x0010, 0x0030, "DA", nasc.size() == 8 ? nasc : "");
  elemento(s, 0x0010, 0x0040, "CS", origem.sexo == "Masculino" ? "M" : origem.sexo == "Feminino" ? "F" : "");
  if (comEspacamento) {
    double linha = img.MmLinha > 0 ? img.MmLinha : img.MmCol;
    double coluna = img.MmCol > 0 ? img.MmCol : linha;
    elemento(s, 0x0018, 0x1164, "DS", decimal(linha) + "\\" + decimal(coluna));
  }
  elemento(s, 0x0018, 0x1508, "CS", "NONE");
  elemento(s, 0x0018, 0x7004, "CS", "");
  elemento(s, 0x0020, 0x000D, "UI", uid("estudo|" + origem.pacId + "|" + data + "|" + base));
  elemento(s, 0x0020, 0x000E, "UI", uid("serie|" + base));
  elemento(s, 0x0020, 0x0010, "SH", "");
  elemento(s, 0x0020, 0x0011, "IS", "1");
  elemento(s, 0x0020, 0x0013, "IS", "1");
  // as the image is mounted to be read (labial mounting): rows toward the patient's left,
  // columns toward the feet
  elemento(s, 0x0020, 0x0020, "CS", "L\\F");
  elemento(s, 0x0020, 0x0062, "CS", regiao.lateralidade);
  elemento(s, 0x0028, 0x0002, "US", us(1));
  elemento(s, 0x0028, 0x0004, "CS", "MONOCHROME2");
  elemento(s, 0x0028, 0x0010, "US", us(img.Linhas));
  elemento(s, 0x0028, 0x0011, "US", us(img.Colunas));
  elemento(s, 0x0028, 0x0100, "US", us(16));
  elemento(s, 0x0028, 0x0101, "US", us(16));
  elemento(s, 0x0028, 0x0102, "US", us(15));
  elemento(s, 0x0028, 0x0103, "US", us(0));
  elemento(s, 0x0028, 0x0301, "CS", "NO");
  elemento(s, 0x0028, 0x1040, "CS", "LIN");
  elemento(s, 0x0028, 0x1041, "SS", us(1));
  elemento(s, 0x0028, 0x1050, "DS", "32768");
  elemento(s, 0x0028, 0x1051, "DS", "65536");
  elemento(s, 0x0028, 0x1052, "DS", "0");
  elemento(s, 0x0028, 0x1053, "DS", "1");
  elemento(s, 0x0028, 0x1054, "LO", "US");
  elemento(s, 0x0028, 0x2110, "CS", "00");
  s += sequencia(0x0040, 0x0555, {});  // no acquisition context known
  elemento(s, 0x2050, 0x0020, "CS", "IDENTITY");
  elemento(s, 0x7FE0, 0x0010, "OW", img.Pixels);
  return s;
}
