#pragma once
// The privacy filter: does a clip look like a password, key, token or private key?
#include <array>
#include <string_view>

namespace korvanta::capture {

// Lower-case prefixes of well-known token formats (compared with the lower-cased clip).
inline constexpr std::array<std::string_view, 29> SECRET_TOKEN_PREFIXES = {
    "sk-",                                                                                // AI service API keys
    "sk_live_", "sk_test_", "pk_live_", "pk_test_", "rk_live_",                           // payment keys
    "ghp_",     "gho_",     "ghu_",     "ghs_",     "ghr_",     "github_pat_", "glpat-",  // code hosting tokens
    "xoxb-",    "xoxp-",    "xoxa-",    "xoxr-",    "xoxs-",                              // chat workspace tokens
    "akia",     "asia",                                                                   // cloud access-key ids
    "aiza",     "ya29.",    // cloud API keys, OAuth tokens
    "npm_",                 // package registry tokens
    "shpat_",   "shpss_",   // commerce app tokens, secrets
    "dop_v1_",              // hosting personal tokens
    "sq0atp-",  "sq0csp-",  // payment access tokens, secrets
    "eyj",                  // JSON Web Tokens
};

// Words that make a "name = value" or "name: value" line a credential line.
inline constexpr std::array<std::string_view, 14> SECRET_KEYWORDS = {
    "password",   "passwd",    "pwd",        "secret",        "api_key",    "apikey",    "api-key",
    "access_key", "accesskey", "access-key", "client_secret", "auth_token", "authtoken", "private_key",
};

// True when the clip (untrimmed, UTF-8) looks like a secret. Errs on the side of yes.
bool looks_like_secret(std::string_view text);

}  // namespace korvanta::capture
