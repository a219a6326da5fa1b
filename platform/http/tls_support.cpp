/*
 * Turns OpenSSL certificates into the values callers compare and store, and loads a server's own
 * certificate and key into a TLS context. A peer certificate is first encoded as DER, and the
 * fingerprint is the hash of those bytes, so it covers the whole certificate and not just its key.
 * The X509 pointers are only borrowed: the caller still frees them, also when TlsError is thrown.
 */
#include "platform/http/tls_support.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <memory>

#include "platform/http/http_error.h"
#include "platform/http/http_headers.h"

namespace zt::platform::http {

bool sameFingerprint(std::string_view a, std::string_view b) {
  return equalsIgnoreCase(a, b);
}

namespace detail {
namespace {

namespace asio = boost::asio;

std::vector<std::uint8_t> derOf(X509* certificate) {
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) throw TlsError("Cannot encode the peer certificate");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a copy of the
  // buffer's address.
  unsigned char* out = der.data();
  i2d_X509(certificate, &out);
  return der;
}

std::string fingerprintOfDer(const std::vector<std::uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw TlsError("Cannot hash the peer certificate");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xAF becomes "AF", and the 32 bytes of SHA-256 become 64 digits.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

std::string pemOf(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    throw TlsError("Cannot encode the peer certificate");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, which is freed on return, so it is copied out here by
  // length.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string fingerprintOf(X509* certificate) {
  return fingerprintOfDer(derOf(certificate));
}

PeerCertificate describeCertificate(X509* certificate) {
  PeerCertificate result;
  result.der = derOf(certificate);
  // Hashes the DER already made instead of encoding the certificate again through fingerprintOf.
  result.fingerprint = fingerprintOfDer(result.der);
  result.pem = pemOf(certificate);
  return result;
}

void useIdentity(asio::ssl::context& context, std::string_view certificatePem,
                 std::string_view privateKeyPem) {
  boost::system::error_code error;
  context.use_certificate_chain(asio::buffer(certificatePem.data(), certificatePem.size()), error);
  if (error) throw TlsError("Unusable TLS certificate: " + error.message());
  context.use_private_key(asio::buffer(privateKeyPem.data(), privateKeyPem.size()),
                          asio::ssl::context::pem, error);
  if (error) throw TlsError("Unusable TLS private key: " + error.message());
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    // OpenSSL's error queue belongs to the thread; an entry left there could be taken for the
    // failure of a later, unrelated TLS call.
    ERR_clear_error();
    throw TlsError("TLS private key does not match the certificate");
  }
}

}  // namespace detail
}  // namespace zt::platform::http
