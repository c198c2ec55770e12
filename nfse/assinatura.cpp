/*
 * Signs by plain text work, without parsing: the element is cut out by its tags and hashed, the
 * hash goes into a reference block, that block is hashed and signed, and the signature is spliced
 * in right after the element. The algorithm names written come from the settings' texts while the
 * hash computed follows cfg.sha1, so the two have to agree. The gzip pair at the end shares no
 * state with the signing.
 */
#include "nfse/assinatura.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

#include "base/base64.hpp"
#include "pades/sign/assinante.hpp"

namespace {

constexpr size_t limiteGunzip = 32u << 20;

std::string resumo(std::string_view dados, bool sha1) {
  unsigned char h[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), h, &n, sha1 ? EVP_sha1() : EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(h), n);
}

// Empty elements get explicit end tags, as canonical XML requires, because this same text is both
// hashed and placed in the document.
std::string conteudoSignedInfo(std::string_view id, const nfseCfg& cfg, const std::string& digest) {
  std::string s;
  s += std::string("<CanonicalizationMethod Algorithm=\"") + nfseXML::c14n + "\"></CanonicalizationMethod>";
  s += "<SignatureMethod Algorithm=\"" + cfg.algAssin + "\"></SignatureMethod>";
  s += "<Reference URI=\"#" + std::string(id) + "\"><Transforms>";
  s += std::string("<Transform Algorithm=\"") + nfseXML::envelopada + "\"></Transform>";
  s += std::string("<Transform Algorithm=\"") + nfseXML::c14n + "\"></Transform>";
  s += "</Transforms><DigestMethod Algorithm=\"" + cfg.algHash + "\"></DigestMethod>";
  s += "<DigestValue>" + digest + "</DigestValue></Reference>";
  return s;
}

}  // namespace

Resultado<std::string> assinarXML(std::string_view xml, std::string_view marca, std::string_view id,
                                  const nfseCfg& cfg, const nfseCert& cert) {
  // The blank after the name demands an attribute and keeps a longer name with the same beginning
  // from matching.
  std::string abre = "<" + std::string(marca) + " ";
  std::string fecha = "</" + std::string(marca) + ">";
  size_t ini = xml.find(abre);
  size_t fim = xml.find(fecha);
  if (ini == std::string_view::npos || fim == std::string_view::npos || fim < ini)
    return falha("xml sem " + std::string(marca));
  fim += fecha.size();
  // Canonical XML writes the namespace the root declares on the signed element
  std::string canonico(xml.substr(ini, fim - ini));
  // The insertion point is right after the name, so "<infPedReg Id=" becomes "<infPedReg xmlns=...
  // Id="; canonical form puts namespaces before attributes.
  canonico.insert(1 + marca.size(), std::string(" xmlns=\"") + nfseXML::ns + "\"");
  std::string info = conteudoSignedInfo(id, cfg, base64Codificar(resumo(canonico, cfg.sha1)));
  // The hashed form carries its own xmlns; in the document SignedInfo inherits it from Signature,
  // and both have the same canonical form.
  std::string assinado = std::string("<SignedInfo xmlns=\"") + nfseXML::dsig + "\">" + info + "</SignedInfo>";

  std::shared_ptr<sign::Assinante> signer = cert.signer;
  if (!signer) {
    if (!cert.chave) return falha("o certificado não tem chave para assinar");
    signer = std::make_shared<sign::AssinanteEVP>(cert.chave.get());
  }
  sign::OpcoesAssinatura o;
  o.hash = cfg.sha1 ? "SHA1" : "SHA256";
  // The signer receives the digest of SignedInfo, not its text, so o.hash must name the algorithm
  // that made it.
  auto valor = signer->assinar(resumo(assinado, cfg.sha1), o);
  if (!valor) return std::unexpected(valor.error());

  std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  r += xml.substr(0, fim);
  r += std::string("<Signature xmlns=\"") + nfseXML::dsig + "\"><SignedInfo>" + info + "</SignedInfo>";
  r += "<SignatureValue>" + base64Codificar(*valor) + "</SignatureValue>";
  r += "<KeyInfo><X509Data><X509Certificate>" + cert.certB64 + "</X509Certificate></X509Data></KeyInfo></Signature>";
  r += xml.substr(fim);
  return r;
}

std::string gzipB64(std::string_view texto) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst case for this stream, so a single Z_FINISH call can write
  // everything.
  std::string saida(deflateBound(&z, uLong(texto.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = uInt(texto.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = uInt(saida.size());
  deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  return base64Codificar(saida);
}

std::string gunzipB64(std::string_view texto) {
  auto bytes = base64Decodificar(texto);
  if (!bytes || bytes->empty()) return "";
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::unique_ptr<z_stream, decltype(&inflateEnd)> dono(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef*>(bytes->data());
  z.avail_in = uInt(bytes->size());
  std::string r;
  char buf[65536];
  while (r.size() < limiteGunzip) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int st = inflate(&z, Z_NO_FLUSH);
    size_t n = sizeof buf - z.avail_out;
    r.append(buf, std::min(n, limiteGunzip - r.size()));
    // a damaged header gives nothing; damage later gives what came before it
    if (st == Z_DATA_ERROR && z.total_out == 0 && r.empty()) return "";
    // Z_STREAM_END leaves here on a whole stream; a truncated one ends with Z_BUF_ERROR and keeps
    // what was decoded.
    if (st != Z_OK) break;
    if (n == 0 && z.avail_in == 0) break;
  }
  return r;
}
