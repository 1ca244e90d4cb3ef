#pragma once
// Early return of a failed result's error; binds the value otherwise.
// `var` names the variables it declares, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KV_TRY(var, expr)                           \
  auto var##_result = (expr);                       \
  if (!var##_result) return var##_result.failure(); \
  auto var = std::move(*var##_result)
// NOLINTEND(bugprone-macro-parentheses)
