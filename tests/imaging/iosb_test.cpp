// NanoPix's .iosb images: FlatBuffers written here by hand, compressed by the zstd tool, and the
// DICOM files checked by dcmtk (dcmdump, dcmftest, dcm2pnm).
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "imaging/iosb.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_iosb.hpp"

namespace {

using apoio::Iosb;
using apoio::amostras;
using apoio::montar;
using apoio::u16;
using apoio::u32;

// Follows an image from bytes to DICOM. Buffers built field by field go straight to the decoder,
// or are compressed first and fed in pieces through the stream reader, which ends in the same kind
// of image. Random input must end in an error or in an image whose pixel count matches its
// dimensions. The DICOM objects are then written to disk, so that independent programs can say
// whether structure, samples and pixel spacing are right.
Resultado<iosbImagem> decodificar(const std::string& b) {
  return iosbDecodificar(std::make_shared<const std::string>(b));
}

// The one message for data that decompresses but can't be taken as an image, including data over
// the size limit. Failures of the decompression itself carry another text, so the tests can tell
// which stage refused.
const std::string formato = "arquivo .iosb do NanoPix em formato que o Tavik não conhece";

// The small image has 3 rows of 4 samples, two bytes each, so a pixel field fits only with exactly
// 24 bytes. Field 3 wins when both fit, and field 2 serves when field 3 has the wrong length. The
// structure holds width before height: 1024 and 768 give 768 rows of 1024. In the 10000 × 500 case
// the structure's 4 × 3 would have fitted the pixels, so the refusal shows that it isn't consulted
// once the rows and columns are present but too large.
TEST(Iosb, CasosDeDecodificacao) {
  std::string px = amostras(12), outro = amostras(12, 2), grande = amostras(768 * 1024);
  struct Caso {
    const char* nome;
    Iosb x;
    std::string erro;
    int linhas = 0, colunas = 0;
    // Stays null in the cases that expect an error. Those leave the loop before the pointer is
    // followed, so a new case that expects success must set it.
    const std::string* pixels = nullptr;
    double mmLinha = 0, mmCol = 0;
  } casos[] = {
      {"campo 3 preferido", {.campo2 = outro, .campo3 = px}, "", 3, 4, &px, 0.0185, 0.0185},
      {"campo 2 sem o 3", {.campo2 = outro}, "", 3, 4, &outro, 0.0185, 0.0185},
      {"campo 3 curto, o 2 serve", {.campo2 = outro, .campo3 = px.substr(2)}, "", 3, 4, &outro, 0.0185, 0.0185},
      {"nenhum do tamanho", {.campo2 = px.substr(1), .campo3 = px + "xx"}, formato},
      {"tamanho pela estrutura", {.aquisicao = false, .estrutura = std::pair{1024.0f, 768.0f}, .campo3 = grande},
       "", 768, 1024, &grande},
      {"linhas 0: a estrutura", {.linhas = 0, .estrutura = std::pair{1024.0f, 768.0f}, .campo3 = grande},
       "", 768, 1024, &grande, 0.0185, 0.0185},
      {"largura 1024.5", {.aquisicao = false, .estrutura = std::pair{1024.5f, 768.0f}, .campo3 = grande}, formato},
      {"largura 8001", {.aquisicao = false, .estrutura = std::pair{8001.0f, 768.0f}, .campo3 = grande}, formato},
      {"10000 × 500 sem recurso à estrutura",
       {.linhas = 10000, .colunas = 500, .estrutura = std::pair{4.0f, 3.0f}, .campo3 = px}, formato},
      {"espaçamentos 0.3 e 0.001", {.mmLinha = 0.3f, .mmCol = 0.001f, .campo3 = px}, "", 3, 4, &px, 0, 0},
      {"só o das linhas", {.mmLinha = 0.02f, .mmCol = std::nullopt, .campo3 = px}, "", 3, 4, &px, 0.02, 0},
      {"vtable curta", {.camposNaVtable = 31, .campo3 = px}, "", 3, 4, &px, 0, 0},
      {"vtable sem as dimensões", {.camposNaVtable = 29, .campo3 = px}, formato},
      {"sem pixels", {}, formato},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = decodificar(montar(c.x));
    if (!c.erro.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().msg, c.erro);
      continue;
    }
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->Linhas, c.linhas);
    EXPECT_EQ(r->Colunas, c.colunas);
    EXPECT_TRUE(r->Pixels == *c.pixels);
    // Compared exactly as doubles. A plain widening of 0.02f would give about 0.01999999955 and
    // fail, so the decoder has to come back to the short decimal. A spacing that is absent or out
    // of range, such as 0.3 or 0.001, reads as 0.
    EXPECT_EQ(r->MmLinha, c.mmLinha);
    EXPECT_EQ(r->MmCol, c.mmCol);
  }
}

TEST(Iosb, RaizAusenteOuForaDoBuffer) {
  std::string b = montar({.campo3 = amostras(12)});
  // Three broken root offsets: a buffer shorter than the four bytes of the offset, an offset of
  // zero, and one equal to the buffer's size, which points just past the last byte. The explicit
  // lengths keep the zero bytes, at which a plain C string would end.
  for (std::string ruim : {std::string("\x10\0\0", 3), std::string(4, '\0'), [&] {
                             std::string x = b;
                             u32(x, 0, std::uint32_t(x.size()));
                             return x;
                           }()}) {
    auto r = decodificar(ruim);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, formato);
  }
}

TEST(Iosb, BytesAoAcasoNuncaDerrubam) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 g(7);
  std::string base = montar({.campo2 = amostras(12), .campo3 = amostras(12)});
  for (int i = 0; i < 20000; ++i) {
    std::string b = base;
    // One to eight bytes are overwritten, starting from a whole buffer each round, so damage
    // doesn't add up and most of the structure still leads the decoder inwards.
    for (int k = 0; k < 1 + i % 8; ++k) b[g() % b.size()] = char(g());
    // One round in three is also cut to a random shorter length, possibly to nothing, so that
    // offsets which were valid now point past the end.
    if (i % 3 == 0) b.resize(g() % b.size());
    auto r = decodificar(b);
    if (r) {
      // Damaged input may still decode. What must hold then is that the pixels fill rows × columns
      // × 2 bytes exactly, as code that walks the image relies on it.
      EXPECT_EQ(r->Pixels.size(), std::size_t(r->Linhas) * std::size_t(r->Colunas) * 2);
    }
  }
}

// The bytes of a file through the stream interface, in pieces of at most pedaco bytes.
Resultado<iosbImagem> lerDe(const std::string& bytes, std::size_t pedaco = 4096);

TEST(Iosb, FluxosAoAcasoNuncaDerrubam) {
  std::mt19937 g(11);
  for (int i = 0; i < 3000; ++i) {
    std::string b("\x28\xb5\x2f\xfd", 4);  // the frame magic, then anything
    for (std::size_t k = g() % 200; k-- > 0;) b += char(g());
    // Pieces of 1 to 64 bytes make the reader meet piece boundaries at arbitrary places, the frame
    // header included.
    auto r = lerDe(b, 1 + g() % 64);
    if (r) {
      EXPECT_EQ(r->Pixels.size(), std::size_t(r->Linhas) * std::size_t(r->Colunas) * 2);
    }
  }
}


// The position lives outside the lambda, so successive calls go on where the last one stopped.
// Twenty bytes in pieces of 7 arrive as 7, 7, 6 and then 0, and that 0 is the end of the stream. A
// piece size of 0 would therefore look like an empty file.
Resultado<iosbImagem> lerDe(const std::string& bytes, std::size_t pedaco) {
  std::size_t pos = 0;
  return lerIosb([&](char* buf, std::size_t n) -> Resultado<std::size_t> {
    std::size_t k = std::min({n, pedaco, bytes.size() - pos});
    std::memcpy(buf, bytes.data() + pos, k);
    pos += k;
    return k;
  });
}

// Compresses through a real file, so the tool can learn the size beforehand, unlike the pipe used
// for the large window. The compressed bytes come back as the captured standard output.
std::string zstd(const std::string& dados, std::vector<std::string> opcoes = {}) {
  std::string pasta = apoio::pastaTemporaria("iosb-zstd");
  // The temporary stream closes at the end of this statement, so the data is on disk before the
  // tool opens the file.
  std::ofstream(pasta + "/cru", std::ios::binary) << dados;
  std::vector<std::string> args{"zstd", "-q", "-c"};
  args.insert(args.end(), opcoes.begin(), opcoes.end());
  args.push_back(pasta + "/cru");
  auto s = apoio::rodar(args);
  // A fatal assertion can't be used here, because it returns without a value and this function has
  // to return a string.
  EXPECT_EQ(s.status, 0);
  std::filesystem::remove_all(pasta);  // up to 96 MiB
  return s.texto;
}

TEST(Iosb, DescomprimeOQueOZstdComprimiu) {
  std::string cru = montar({.campo3 = amostras(12)});
  std::string z = zstd(cru, {"-19"});
  // One byte at a time splits even the frame's magic number. The largest piece hands over the
  // whole stream in one read.
  for (std::size_t pedaco : {std::size_t(1), std::size_t(7), std::size_t(1 << 20)}) {
    auto r = lerDe(z, pedaco);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->Linhas, 3);
    EXPECT_TRUE(r->Pixels == amostras(12));
  }
}

// The zstd tool writes one frame after another as one stream; a later frame larger than the
// room the first one announced must still be read whole.
TEST(Iosb, QuadrosEmSequencia) {
  std::string cru = montar({.linhas = 60, .colunas = 80, .campo3 = amostras(60 * 80)});
  // The cuts make a tiny first frame with a large second one, two halves, and a second frame that
  // holds a single byte.
  for (std::size_t corte : {std::size_t(16), cru.size() / 2, cru.size() - 1}) {
    std::string z = zstd(cru.substr(0, corte)) + zstd(cru.substr(corte));
    for (std::size_t pedaco : {std::size_t(7), std::size_t(1 << 20)}) {
      auto r = lerDe(z, pedaco);
      ASSERT_TRUE(r) << corte << "/" << pedaco << ": " << r.error().msg;
      // The whole decompressed buffer is compared, not just the pixels, so a byte lost or repeated
      // where the frames join shows up wherever it falls.
      EXPECT_EQ(*r->buffer, cru) << corte << "/" << pedaco;
    }
  }
}

TEST(Iosb, FalhasDeDescompressao) {
  std::string z = zstd(montar({.campo3 = amostras(12)}));
  // a frame whose header asks for a 128 MiB window: the tool, reading a pipe, knows no size
  std::string pasta = apoio::pastaTemporaria("iosb-janela");
  std::ofstream(pasta + "/cru", std::ios::binary) << montar({.campo3 = amostras(12)});
  // A window log of 27 means 2^27 bytes, or 128 MiB. After the script, "sh" becomes $0 and the
  // path $1, so the path is never parsed as shell text.
  auto janela = apoio::rodar({"sh", "-c", "cat \"$1\" | zstd -q -c --long=27", "sh", pasta + "/cru"});
  ASSERT_EQ(janela.status, 0);
  struct Caso {
    const char* nome;
    std::string bytes;
  } casos[] = {
      {"não é zstd", "isto não é zstd"},
      {"cortado", z.substr(0, z.size() - 3)},
      {"vazio", ""},
      {"janela de 128 MiB", janela.texto},
  };
  for (auto& c : casos) {
    auto r = lerDe(c.bytes);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_TRUE(r.error().msg.starts_with("não consegui descomprimir o .iosb: ")) << c.nome << ": " << r.error().msg;
    ASSERT_TRUE(r.error().causa) << c.nome;
    // The message is the fixed prefix followed by the cause's own text, and the cause stays
    // attached for callers that want it alone.
    EXPECT_EQ(r.error().msg, "não consegui descomprimir o .iosb: " + r.error().causa->msg);
  }
  // An error from the read function takes the same path as damaged data: it gets the same prefix,
  // and its own text is kept.
  auto erroDeLeitura = lerIosb([](char*, std::size_t) -> Resultado<std::size_t> { return falha("read: Input/output error"); });
  ASSERT_FALSE(erroDeLeitura);
  EXPECT_EQ(erroDeLeitura.error().msg, "não consegui descomprimir o .iosb: read: Input/output error");
}

TEST(Iosb, LimiteDe96MiBDescomprimidos) {
  for (std::size_t tamanho : {iosbLimite, iosbLimite + 1}) {
    std::string cru = montar({.campo3 = amostras(12)});
    // The zeros after the FlatBuffer don't disturb decoding, since the root is found from the
    // front. The size alone decides between the two rounds: exactly the limit passes, and one byte
    // more is refused.
    cru.resize(tamanho, '\0');
    auto r = lerDe(zstd(cru, {"-1"}), 1 << 20);
    if (tamanho == iosbLimite) {
      ASSERT_TRUE(r) << r.error().msg;
      EXPECT_EQ(r->buffer->size(), iosbLimite);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().msg, formato);
    }
  }
}

// Puts a DICOM object in a file of its own, because the tools take a path. The file stays after
// the struct is gone, so later commands can still use that path.
struct Dcmtk {
  std::string arquivo;
  explicit Dcmtk(const std::string& bytes) : arquivo(apoio::pastaTemporaria("iosb-dicom") + "/x.dcm") {
    std::ofstream(arquivo, std::ios::binary) << bytes;
  }
  // With +L, long values are printed in full instead of being shortened.
  std::string dump() const { return apoio::rodar({"dcmdump", "+L", "-q", arquivo}).texto; }
};

// The tags of dcmdump's lines, in order.
std::vector<std::string> etiquetas(const std::string& dump) {
  std::vector<std::string> r;
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("(")) r.push_back(l.substr(0, 11));
  return r;
}

TEST(Iosb, DicomLidoPeloDcmtk) {
  auto img = decodificar(montar({.campo3 = amostras(12)}));
  ASSERT_TRUE(img);
  std::string d = dicom(*img);
  EXPECT_EQ(d.substr(0, 132), std::string(128, '\0') + "DICM");
  Dcmtk f(d);
  std::string dump = f.dump();
  // the group length counts the meta elements up to the first element of the data set
  std::size_t dados = d.find(std::string("\x08\x00\x05\x00" "CS", 6));
  // The bytes searched for are the little-endian tag (0008,0005) followed by its type, which is
  // the first element after the meta group.
  ASSERT_NE(dados, std::string::npos);
  // The 144 bytes are the 128 of the preamble, the 4 of "DICM" and the 12 of the group length
  // element itself. The group length counts only what follows that element.
  EXPECT_NE(dump.find(fmt::format("(0002,0000) UL {} ", dados - 144)), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0018,1164) DS [0.0185\\0.0185]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0002,0002) UI =DigitalIntraOralXRayImageStorageForPresentation"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0008,0070) LO [NanoPix]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0008,0060) CS [IO]"), std::string::npos) << dump;
  // the elements the image itself gives, each once
  for (const char* e : {"(0002,0000)", "(0002,0001)", "(0002,0002)", "(0002,0010)", "(0008,0060)", "(0008,0070)",
                        "(0018,1164)", "(0028,0002)", "(0028,0004)", "(0028,0010)", "(0028,0011)", "(0028,0100)",
                        "(0028,0101)", "(0028,0102)", "(0028,0103)", "(0028,1050)", "(0028,1051)", "(7fe0,0010)"})
    EXPECT_EQ(std::ranges::count(etiquetas(dump), std::string(e)), 1) << e;
  EXPECT_TRUE(apoio::rodar({"dcmftest", f.arquivo}).texto.starts_with("yes:"));

  // 16-bit samples as dcm2pnm renders them, without windowing
  std::string pgm = f.arquivo + ".pgm";
  ASSERT_EQ(apoio::rodar({"dcm2pnm", "-q", "+opw", f.arquivo, pgm}).status, 0);
  std::istringstream in(apoio::lerTudo(pgm));
  std::string magic;
  int w, h, max;
  in >> magic >> w >> h >> max;
  EXPECT_EQ(magic, "P2");
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  for (int i = 0; i < 12; ++i) {
    int v;
    in >> v;
    std::uint16_t esperado;
    // The pixels are held as bytes, so each sample is copied into a 16-bit integer rather than
    // read through a cast pointer.
    std::memcpy(&esperado, img->Pixels.data() + 2 * i, 2);
    EXPECT_EQ(v, esperado) << i;
  }
}

// Other viewers and archives check the object against its information object definition: the
// validator of dicom3tools finds no error, and pydicom reads the same samples back.
TEST(Iosb, DicomValidoParaOutrosProgramas) {
  auto img = decodificar(montar({.campo3 = amostras(12)}));
  ASSERT_TRUE(img);
  struct Caso {
    const char* nome;
    iosbOrigem origem;
  } casos[] = {
      {"sem origem", {}},
      {"completa", {.chave = "img-7", .pacId = "42", .pacNome = "José da Silva", .nasc = "1980-02-29",
                    .sexo = "Masculino", .quando = "2026-03-04T09:05", .dentes = "36, 37"}},
      {"dois lados", {.chave = "img-9", .dentes = "11, 21"}},
      {"sem espaçamento", {.chave = "img-8", .pacNome = "Ana"}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    iosbImagem i = *img;
    // The case is picked out by its name, so renaming it means changing this line too. The spacing
    // is cleared on a copy, and the other cases keep theirs.
    if (std::string_view(c.nome) == "sem espaçamento") i.MmLinha = i.MmCol = 0;
    std::string d = dicom(i, c.origem);
    Dcmtk f(d);
    // the validator writes its findings to its error stream
    auto v = apoio::rodar({"sh", "-c", "exec dciodvfy -new \"$1\" 2>&1", "sh", f.arquivo});
    EXPECT_EQ(v.texto.find("Error"), std::string::npos) << v.texto;
    // a spacing the file does not give is not made up (a ruler on the image would lie): without
    // one the image is a secondary capture, which needs none
    EXPECT_NE(v.texto.find(i.MmLinha == 0 ? "SCImage" : "IntraoralImageForPresentation"),
              std::string::npos) << v.texto;
    auto py = apoio::rodar({apoio::python3(), "-c",
                            "import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
                            "sys.stdout.write(d.PixelData.hex() + ' ' + d.SOPInstanceUID + ' ' + "
                            "d.file_meta.MediaStorageSOPInstanceUID)",
                            f.arquivo});
    ASSERT_EQ(py.status, 0) << py.texto;
    std::string hex;
    for (unsigned char b : img->Pixels) hex += fmt::format("{:02x}", b);
    // The samples must come back byte for byte, as 48 hexadecimal digits for 24 bytes. After them
    // comes an instance identifier under 2.25, the root for identifiers made from a UUID.
    EXPECT_TRUE(py.texto.starts_with(hex + " 2.25.")) << py.texto;
  }
  // the same image gets the same instance, another image another one
  iosbOrigem a{.chave = "img-1"}, b{.chave = "img-2"};
  // Whole objects are compared, so anything that changed from call to call, such as a time or a
  // random number, would fail here.
  EXPECT_EQ(dicom(*img, a), dicom(*img, a));
  EXPECT_NE(dicom(*img, a), dicom(*img, b));
}

// When just one spacing is known, the object uses it for both directions: 0.02 for the rows alone
// is written as 0.02\0.02. When neither is usable, the element is left out altogether.
TEST(Iosb, EspacamentoNoDicom) {
  struct Caso {
    std::optional<float> linha, coluna;
    std::string ds;  // empty: no (0018,1164)
  } casos[] = {
      {0.0185f, 0.0185f, "[0.0185\\0.0185]"},
      {0.02f, std::nullopt, "[0.02\\0.02]"},
      {std::nullopt, 0.1f, "[0.1\\0.1]"},
      {0.025f, 0.03f, "[0.025\\0.03]"},
      {0.3f, 0.001f, ""},
  };
  for (auto& c : casos) {
    auto img = decodificar(montar({.mmLinha = c.linha, .mmCol = c.coluna, .campo3 = amostras(12)}));
    ASSERT_TRUE(img);
    std::string d = dicom(*img);
    std::string dump = Dcmtk(d).dump();
    std::size_t p = dump.find("(0018,1164) DS ");
    if (c.ds.empty()) {
      EXPECT_EQ(p, std::string::npos) << dump;
    } else {
      ASSERT_NE(p, std::string::npos) << dump;
      // The text "(0018,1164) DS " is 15 characters long, so the value begins right after it.
      EXPECT_EQ(dump.substr(p + 15, c.ds.size()), c.ds);
    }
    // DICOM values have even lengths. "0.0185\0.0185" has 13 characters and needs a padding one,
    // and without it the object's size would turn odd.
    EXPECT_EQ(d.size() % 2, 0u);
  }
}

}  // namespace
