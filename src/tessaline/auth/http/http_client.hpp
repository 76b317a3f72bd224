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

/// Where certificates are trusted from, as the program's TLS library states it. Empty: none of that kind.
struct TrustStore {
  std::string ca_file;
  std::string ca_directory;

  bool operator==(const TrustStore&) const = default;
};

/// Which proxy serves which scheme, as URLs ("http://user:password@host:port"; without a scheme: http).
/// Empty: none.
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
      timeout;  ///< of the whole request, redirects included; none: no bound
  TrustStore trust;
  ProxySettings proxies;
  std::string user_agent{};  ///< where `headers` name none; empty: the package and its version
};

struct Response {
  int status = 0;
  Headers headers;  ///< of the final response; of repeated names (compared without case) the first
  std::string body;
};

enum class FailureKind {
  kInvalidRequest,  ///< URL, scheme, method or a header field cannot be sent; nothing was
  kUnresolvable,    ///< host (or proxy) name
  kRefused,
  kUnreachable,  ///< network or host
  kReset,        ///< dropped by the peer: while connecting, sending, reading, or before an answer
  kTruncated,    ///< the body ended before its announced length
  kTimedOut,
  kCertificate,  ///< the peer's certificate or host name is not acceptable
  kTrustStore,   ///< the trusted certificates cannot be read
  kTls,
  kMalformedResponse,  ///< what came back is not HTTP
  kInterrupted,        ///< the tick asked to stop
  kProxyUnavailable,   ///< the proxy says that it cannot reach the server now
  kProxyRefused,       ///< the proxy does not serve this request, or cannot be understood
  kDescriptors,        ///< this process or this system has no descriptor left
  kOther,
};

/// What is known of a failure besides its kind; empty or 0 where nothing is.
struct FailureDetail {
  int os_errno = 0;              ///< of the system call that failed
  bool through_proxy = false;    ///< the request went to a proxy
  std::string tls_reason{};      ///< in OpenSSL's words, as Python writes them: "WRONG_VERSION_NUMBER"
  long verify_code = 0;          ///< X509_V_ERR_...
  std::string verify_message{};  ///< what is wrong with the certificate
};

/// Says what failed and against which host or proxy; never holds headers, bodies, paths or credentials.
/// Thrown within this room, a value beyond it: a std::runtime_error's text belongs to the C++ runtime that
/// made it.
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

/// Called at least five times a second while a request waits; false ends the request with kInterrupted. May
/// fork: the parent's request goes on, the child's fails with kReset. May perform requests itself.
using Tick = std::function<bool()>;

/// Performs one request. Blocks the calling thread; any number of threads may call at once. Connections and
/// handles are kept and reused by later calls of any thread of this process, never by a forked child.
///
/// Every HTTP status is a Response. Throws TransportFailure, std::bad_alloc, and what the tick throws. Once
/// the process is exiting, a thread that is in here, or comes, does not return.
Response perform(const Request& request, const Tick& tick = {});

}  // namespace tessaline::auth::http
