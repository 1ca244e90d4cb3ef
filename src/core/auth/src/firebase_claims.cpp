/*
 * Reads the claims of a token payload by giving a field table to the generic JSON reader and
 * moving the results into a struct.
 */
#include "korvanta/auth/firebase_claims.hpp"

#include <array>

#include "korvanta/auth/json_struct_reader.hpp"

namespace korvanta::auth {

Result<FirebaseClaims> read_firebase_claims(std::string_view json) {
  // The indexes below follow this order, so moving a row means changing them too.
  static constexpr std::array<FieldSpec, 7> fields = {{
      {"aud", FieldKind::required_string},
      {"exp", FieldKind::required_u64},
      {"iat", FieldKind::required_u64},
      {"iss", FieldKind::required_string},
      {"sub", FieldKind::required_string},
      {"email", FieldKind::optional_string},
      {"name", FieldKind::optional_string},
  }};
  auto values = read_json_struct(json, "struct FirebaseClaims", fields);
  if (!values) return values.failure();
  auto& v = *values;
  FirebaseClaims claims;
  // A successful read guarantees text for required strings, so the dereference needs no test.
  claims.aud = std::move(*v[0].text);
  claims.exp = v[1].number;
  claims.iat = v[2].number;
  claims.iss = std::move(*v[3].text);
  claims.sub = std::move(*v[4].text);
  // Stays empty when the member is absent or null.
  claims.email = std::move(v[5].text);
  claims.name = std::move(v[6].text);
  return claims;
}

}  // namespace korvanta::auth
