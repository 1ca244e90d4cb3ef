// korvanta-verify-token: reads one ID token on standard input, verifies it like the
// sign-in commands do, and prints the verified user as one JSON line (exit 0) or
// "error: <text>" on standard error (exit 1). Used by the web-SDK sign-in test.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "korvanta/auth/verify_firebase_token.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

int main() {
  korvanta::env::load_dotenv_at_startup();
  std::string input;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) input.append(buf, n);
  const std::string token(korvanta::text::trim_ascii(input));
  const auto user = korvanta::auth::verify_firebase_token(token);
  if (!user) {
    std::cerr << "error: " << user.error() << '\n';
    return 1;
  }
  nlohmann::ordered_json out = {{"uid", user->uid}, {"email", user->email}, {"name", nullptr}};
  if (user->name) out["name"] = *user->name;
  std::cout << "VERIFIED " << out.dump() << std::endl;
  return 0;
}
