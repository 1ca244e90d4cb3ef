#pragma once
// Early return of a failed result's error; binds the value otherwise.
#define KV_TRY(var, expr)                   \
  auto var##_result = (expr);               \
  if (!var##_result) return var##_result.failure(); \
  auto var = std::move(*var##_result)
