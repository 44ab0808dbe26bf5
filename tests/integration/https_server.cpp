/*
 * Builds throwaway X.509 certificates with OpenSSL and serves HTTPS on loopback with blocking Asio
 * calls. An authority key made at run time signs each server certificate, and the PEM pair goes
 * into the server's TLS context. One thread accepts connections and gives each its own thread,
 * which reads requests, asks the handler for a reply and writes it until the peer leaves or the
 * server stops. These threads share the socket list, the thread list and the stop flag under one
 * mutex. Handlers can run concurrently, one per open connection.
 */
#include "https_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarv::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The extension is built in the context of both certificates, because "hash" is computed from the
// subject's public key and "keyid" is copied from the issuer's key identifier. Both must therefore
// be set before the call that needs them.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one must still be freed.
  X509_EXTENSION_free(ext);
}

// A certificate for `name` signed by `issuerKey` (itself when no issuer),
// valid from `from` to `to` seconds from now.
Cert makeCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, long from,
                     long to, long serial, const char* altNames) {
  Cert cert(X509_new());
  X509* c = cert.get();
  // X.509 versions count from zero: 2 means v3, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), from);
  X509_gmtime_adj(X509_getm_notAfter(c), to);
  X509_set_pubkey(c, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the subject entry has to be in
  // place first.
  X509_set_issuer_name(c, X509_get_subject_name(issuer != nullptr ? issuer : c));
  X509* signer = issuer != nullptr ? issuer : c;
  addExtension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
    addExtension(c, signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers all fields and extensions set above. X509_sign
  // returns the signature length, or 0 on failure.
  check(X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the text is copied out before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

std::string pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

}  // namespace

struct TestCertificates::Impl {
  Key caKey;
  Cert ca;
};

TestCertificates::TestCertificates(const std::filesystem::path& caFile)
    : impl_(std::make_unique<Impl>()) {
  impl_->caKey.reset(EVP_EC_gen("P-256"));
  check(impl_->caKey != nullptr, "key");
  impl_->ca = makeCertificate(impl_->caKey.get(), "TARV Test Authority", nullptr, nullptr, -3600,
                              86400, 1, nullptr);
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the constructor returns.
  std::ofstream(caFile) << pem(impl_->ca.get());
}

TestCertificates::~TestCertificates() = default;

// Each call makes a new key. Serials follow the kind, after the authority's 1: good 2, wrong name
// 3, expired 4. The expired one runs from three days ago to one day ago, so only its dates are at
// fault, not its name.
std::pair<std::string, std::string> TestCertificates::Server(Kind kind) const {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  const bool expired = kind == Kind::kExpired;
  const bool wrongName = kind == Kind::kWrongName;
  Cert cert = makeCertificate(key.get(), wrongName ? "other.test" : "localhost", impl_->ca.get(),
                              impl_->caKey.get(), expired ? -3 * 86400 : -3600,
                              expired ? -86400 : 86400, 2 + static_cast<long>(kind),
                              wrongName ? "DNS:other.test" : "DNS:localhost,IP:127.0.0.1");
  return {pem(cert.get()), pem(key.get())};
}

struct HttpsServer::Impl {
  Impl(int port, const std::pair<std::string, std::string>& certificate, Handler h)
      : handler(std::move(h)), context(ssl::context::tls_server), acceptor(ioc) {
    context.use_certificate_chain(asio::buffer(certificate.first));
    context.use_private_key(asio::buffer(certificate.second), ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    address = endpoint;
  }

  // Runs one connection to its end. A failed handshake returns before any request is counted.
  void serve(tcp::socket& socket, std::atomic<int>& requests) {
    ssl::stream<tcp::socket&> stream(socket, context);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    // Lives outside the loop because a read may take in bytes of the next request, which must be
    // kept for the next turn.
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      bhttp::read(stream, buffer, request, ec);
      if (ec) return;
      ++requests;
      const Reply reply = handler(std::string(request.target()));
      {
        std::unique_lock lock(mu);
        // Waits out the delay but wakes early on a stop and then drops the connection unanswered.
        // The request has already been counted by then.
        if (cv.wait_for(lock, reply.delay, [&] { return stopping; })) return;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      head += "Content-Length: " + std::to_string(reply.body.size() + reply.padding) + "\r\n\r\n";
      asio::write(stream, asio::buffer(head + reply.body), ec);
      const std::string blanks(64 * 1024, ' ');
      // Sends the padding in blocks of at most 65536 bytes: 70000 blanks go out as 65536 and then
      // 4464. A write error ends the loop early.
      for (std::size_t left = reply.padding; left > 0 && !ec;) {
        const std::size_t n = std::min(left, blanks.size());
        asio::write(stream, asio::buffer(blanks.data(), n), ec);
        left -= n;
      }
      if (ec) return;
    }
  }

  const Handler handler;
  // Declared before the acceptor and the sockets, which refer to it, so it is destroyed after
  // them.
  asio::io_context ioc;
  ssl::context context;
  tcp::endpoint address;
  tcp::acceptor acceptor;
  std::thread acceptThread;
  std::mutex mu;  // guards the members below
  std::condition_variable cv;
  bool stopping = false;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
};

HttpsServer::HttpsServer(int port, const std::pair<std::string, std::string>& certificate,
                         Handler handler)
    : impl_(std::make_unique<Impl>(port, certificate, std::move(handler))) {
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->ioc);
      boost::system::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      // Held from the stop check to the registration of the thread. Either the destructor finds
      // this socket in the list and shuts it down, or this thread sees the stop and adds nothing.
      std::lock_guard lock(impl_->mu);
      if (impl_->stopping) return;
      if (ec) continue;
      impl_->sockets.push_back(socket);
      impl_->threads.emplace_back([this, socket] {
        // An exception leaving a thread would terminate the whole process, so one thrown by the
        // handler only ends this connection.
        try {
          impl_->serve(*socket, requests_);
        } catch (const std::exception&) {
        }
      });
    }
  });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    boost::system::error_code ec;
    // Shutting down wakes threads blocked in a read or write, while the socket objects stay alive
    // for them.
    for (const auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
  }
  impl_->cv.notify_all();
  {
    // A blocked accept returns for this connection and sees the stop.
    tcp::socket poke(impl_->ioc);
    boost::system::error_code ec;
    poke.connect(impl_->address, ec);
    impl_->acceptThread.join();
  }
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  // The accept thread has been joined, so the list can no longer grow and is read without the
  // lock. Holding it here would block threads that need it to finish their delay.
  for (auto& t : impl_->threads) t.join();
}

}  // namespace tarv::testing
