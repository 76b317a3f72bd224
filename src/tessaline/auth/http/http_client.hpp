#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::auth::http {

/// Header fields in order. Names and values are bytes (ISO 8859-1); names keep their spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

/// The trusted certificates, as the program's TLS library names them. An empty member: none of that kind.
struct TrustStore {
  std::string ca_file;
  std::string ca_directory;

  bool operator==(const TrustStore&) const = default;
};

/// The proxy for each scheme, as a URL ("http://user:password@host:port"; http if it has no scheme). Empty:
/// none.
struct ProxySettings {
  std::string for_http{};
  std::string for_https{};
  std::string exempt{};  ///< hosts that are reached directly: names, addresses, networks, separated by commas
};

struct Request {
  std::string method;
  std::string url;  ///< absolute, http or https; sent as given
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::duration<double>>
      timeout;  ///< of the whole request, redirects included; empty: no limit
  TrustStore trust;
  ProxySettings proxies;
  std::string user_agent{};  ///< unless `headers` have one; empty: the package and its version
};

struct Response {
  int status = 0;
  Headers headers;  ///< of the final response; of repeated names (case-insensitive) the first
  std::string body;
};

enum class FailureKind {
  kInvalidRequest,  ///< invalid URL, scheme, method or header field; nothing was sent
  kUnresolvable,    ///< name of the host or proxy
  kRefused,
  kUnreachable,  ///< network or host
  kReset,        ///< the peer closed the connection: while connecting, sending, reading, or before a response
  kTruncated,    ///< the body ended before its announced length
  kTimedOut,
  kCertificate,  ///< the peer's certificate or host name is not acceptable
  kTrustStore,   ///< the trusted certificates cannot be read
  kTls,
  kMalformedResponse,  ///< the response is not HTTP
  kInterrupted,        ///< the tick asked to stop
  kProxyUnavailable,   ///< the proxy reports that it cannot reach the server now
  kProxyRefused,       ///< the proxy rejects this request, or its reply is invalid
  kDescriptors,        ///< the process or the system is out of descriptors
  kOther,
};

/// Details of a failure; empty or 0 if unknown.
struct FailureDetail {
  int os_errno = 0;              ///< of the system call that failed
  bool through_proxy = false;    ///< the request went to a proxy
  std::string tls_reason{};      ///< OpenSSL's name for it, as Python writes it: "WRONG_VERSION_NUMBER"
  long verify_code = 0;          ///< X509_V_ERR_...
  std::string verify_message{};  ///< what is wrong with the certificate
};

/// Its text says what failed and with which host or proxy; it has no headers, bodies, paths or credentials.
/// Thrown within `http/` and returned as a value beyond it: a std::runtime_error's text belongs to the C++
/// runtime that made it.
class TransportFailure final : public std::exception {
 public:
  TransportFailure(FailureKind kind, std::string message, FailureDetail detail = {})
      : kind_(kind), message_(std::move(message)), detail_(std::move(detail)) {}
  FailureKind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  const FailureDetail& detail() const noexcept { return detail_; }

 private:
  FailureKind kind_;
  std::string message_;
  FailureDetail detail_;
};

/// Called at least five times a second while a request waits; false ends the request with kInterrupted. It
/// may fork: the parent's request continues, the child's fails with kReset. It may perform requests itself.
using Tick = std::function<bool()>;

/// Performs one request. Blocks the calling thread; any number of threads may call at once. Connections and
/// handles are kept for later calls of any thread of this process, never used by a forked child.
///
/// Every HTTP status is a Response. Throws TransportFailure, std::bad_alloc, and what the tick throws. Once
/// the process exits, a call in progress or begun later never returns.
Response perform(const Request& request, const Tick& tick = {});

}  // namespace tessaline::auth::http
