/*
 * Runs coroutines on a background io_context while the test thread blocks, and talks to a server
 * through a blocking socket whose bytes the test chooses. Parsing a response may pull more bytes
 * off the socket than it needs; they stay in a buffer that the next read uses first. The rest
 * makes test inputs: a key with a matching certificate and digest, and files whose bytes can be
 * recomputed from their offsets, so a receiver can check them without keeping a copy.
 */
#include "test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zt::platform::http::test {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The guard must exist before the thread starts: run() returns as soon as it finds no outstanding
// work, and coroutines spawned later would never execute.
LoopThread::LoopThread()
    : _guard(asio::make_work_guard(_context)), _thread([this] { _context.run(); }) {}

// stop() makes run() return without waiting for pending timers or reads. The join must come before
// the members are destroyed, since the thread uses _context.
LoopThread::~LoopThread() {
  _guard.reset();
  _context.stop();
  _thread.join();
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

RawClient::RawClient(std::uint16_t port, const std::string& localAddress) : _socket(_context) {
  _socket.open(tcp::v4());
  // Binding before connecting fixes the source address the server sees; port 0 lets the system
  // pick a free one.
  _socket.bind(tcp::endpoint(asio::ip::make_address_v4(localAddress), 0));
  _socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  const timeval timeout{10, 0};
  ::setsockopt(_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void RawClient::send(std::string_view bytes) {
  asio::write(_socket, asio::buffer(bytes.data(), bytes.size()));
}

void RawClient::shutdownSend() {
  _socket.shutdown(tcp::socket::shutdown_send);
}

beast::http::response<beast::http::string_body> RawClient::readResponse(bool head) {
  beast::http::response_parser<beast::http::string_body> parser;
  // Lifts the parser's default body limit, so large answers can be read.
  parser.body_limit(boost::none);
  // An answer to HEAD may carry a Content-Length without a body; unless told to skip it, the
  // parser would wait for bytes that never come.
  parser.skip(head);
  beast::http::read(_socket, _buffer, parser);
  return parser.release();
}

std::string RawClient::readSome() {
  // Bytes left over from readResponse() come first, or they would be lost or seen out of order.
  if (_buffer.size() > 0) {
    std::string text = beast::buffers_to_string(_buffer.data());
    _buffer.consume(_buffer.size());
    return text;
  }
  char data[4096];
  boost::system::error_code error;
  const std::size_t n = _socket.read_some(asio::buffer(data), error);
  if (error) return {};
  return std::string(data, n);
}

bool RawClient::closedByPeer() {
  char data[4096];
  for (;;) {
    boost::system::error_code error;
    _socket.read_some(asio::buffer(data), error);
    if (error == asio::error::eof || error == asio::error::connection_reset) return true;
    if (error) return false;  // time-out
  }
}

std::uint16_t RawClient::localPort() const {
  return _socket.local_endpoint().port();
}

Identity makeSelfSignedIdentity(const std::string& commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("OpenSSL allocation failed");
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Starting a minute in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  // Signing comes after the fields are set, because the signature covers them.
  if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("X509_sign failed");

  const auto toPem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer refers to memory the BIO owns, so the text is copied before BIO_free.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  };
  Identity identity;
  identity.privateKeyPem = toPem(
      [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  identity.certificatePem = toPem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });

  unsigned char* der = nullptr;
  // With a null pointer, i2d_X509 allocates the output itself, hence the OPENSSL_free below.
  const int derSize = i2d_X509(certificate, &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(der, static_cast<std::size_t>(derSize), digest, &digestSize, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < digestSize; ++i) {
    // High half first: the byte 0xAF becomes "AF", and the 32-byte digest 64 characters.
    identity.fingerprint.push_back(kHex[digest[i] >> 4]);
    identity.fingerprint.push_back(kHex[digest[i] & 0x0f]);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return identity;
}

char patternByte(std::uint64_t offset) {
  // The cast keeps the low eight bits after the shift: offset 0 gives 0x00, offset 1 gives 0xBB
  // and offset 2 gives 0x77.
  return static_cast<char>((offset * 2654435761u) >> 13);
}

void writePatternFile(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < size;) {
    // The last block may be short: 1.5 MiB is written as 1048576 and then 524288 bytes. A size of
    // 0 leaves an empty file.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    for (std::size_t i = 0; i < n; ++i) block[i] = patternByte(done + i);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::uint64_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is a high-water mark and does not fall when memory is
  // freed.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

bool haveCurl() {
  return std::system("curl --version >/dev/null 2>&1") == 0;
}

}  // namespace zt::platform::http::test
