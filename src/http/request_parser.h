// Reading an HTTP/1.1 request head and body straight into our Request, with
// Beast's parser. Only the HTTP layer's sources include this: it brings Beast.
#pragma once

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/message.h"

namespace tarv::http {

// Parses a request straight into our Request. Beast's own fields refuse a
// single value above 64 KiB by throwing; here only the header limit counts.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  Request request;

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    request.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, boost::beast::string_view, int,
                        boost::beast::error_code& ec) override {
    ec = boost::beast::http::error::bad_version;
  }
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code&) override {
    request.headers.Add(std::string(name), std::string(value));
  }
  void on_header_impl(boost::beast::error_code&) override {}
  // An announced length is only a claim until its bytes come: room is made
  // ahead for at most kReserveAhead of it, and grows with what arrives.
  static constexpr std::uint64_t kReserveAhead = 1024 * 1024;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code&) override {
    if (length) request.body.reserve(static_cast<std::size_t>(std::min(*length, kReserveAhead)));
  }
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}
};

}  // namespace tarv::http
