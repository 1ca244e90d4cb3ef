#pragma once
// The XML of a multi-object delete: the request body, and the keys the store's
// answer names as not deleted (pure: no I/O).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::r2 {

// The store's limit of keys in one multi-object delete.
inline constexpr std::size_t MAX_KEYS_PER_DELETE = 1000;

// A key the store did not delete, and why.
struct KeyFailure {
  std::string key;
  std::string error;
};

// Whether the key can travel in the XML body: XML has no form for the control
// characters below U+0020 other than tab and line breaks (a carriage return
// would not survive line-end handling either), nor for U+FFFE and U+FFFF, so
// any of them sends the key on its own.
bool fits_delete_body(std::string_view key);

// "<Delete><Quiet>true</Quiet><Object><Key>…</Key></Object>…</Delete>", the
// keys escaped; in quiet mode the answer lists only the keys that failed.
std::string delete_request_body(const std::vector<std::string>& keys);

// The <Error> entries of a DeleteResult, each as its key and "{Code}: {Message}".
std::vector<KeyFailure> delete_result_errors(std::string_view xml);

// Whether the answer is a DeleteResult at all (a 200 answer may carry an <Error>).
bool is_delete_result(std::string_view xml);

}  // namespace korvanta::r2
