#pragma once
// Clip lists with each long text cut to a preview: the server reads and sends
// the first characters of a text, never the whole of it.
#include <cstdint>

#include "korvanta/db/query.hpp"

namespace korvanta::db {

// The most characters a preview may ask for (the server's own bound on a substring length).
constexpr std::int64_t kMaxPreviewChars = 2147483647;

// The clips `listing` selects, in its order, with the text of each text clip
// cut to its first `chars` characters (at a character boundary: the server
// counts characters, never bytes), and two more columns: content_length, the
// whole text's length in UTF-8 bytes, and content_cut, whether the text was
// cut. An image clip's content (its object key) stays whole. `chars` is in
// 1..kMaxPreviewChars.
Query with_text_previews(const Query& listing, std::int64_t chars);

}  // namespace korvanta::db
