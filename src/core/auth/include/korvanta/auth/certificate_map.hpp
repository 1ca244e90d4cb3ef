#pragma once
// The identity service's signing certificates: key id -> PEM text of an X.509 certificate.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::auth {

using CertificateMap = std::map<std::string, std::string, std::less<>>;

struct CertificateFetchError {
  enum class Kind {
    request,  // no response: client, connection, TLS or time-out
    body,     // a response whose body is unreadable or not a JSON object of strings
  };
  Kind kind;
  std::string text;
};

// Parses the body: one JSON object whose values are all strings.
Result<CertificateMap> parse_certificate_map(std::string_view body);

// One GET with a fresh client; the response status is not examined, only the body.
Result<CertificateMap, CertificateFetchError> fetch_certificate_map(const std::string& url,
                                                                    std::chrono::milliseconds timeout);

}  // namespace korvanta::auth
