// get_my_entries, get_all_entries, get_recent_entries, get_entry_by_id, search_entries.
#include <functional>
#include <limits>
#include <random>
#include <string_view>

#include "families.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_previews.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/r2/crypto.hpp"
#include "korvanta/util/json.hpp"
#include "signed_in.hpp"

namespace korvanta::clips {

std::string search_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern.reserve(query.size() + 2);
  for (const char c : query) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

namespace {

// Whether the trigram index can narrow a search: pg_trgm takes its trigrams
// from runs of at least three letters or digits (any non-ASCII character counts
// as one).
bool narrows_by_trigrams(std::string_view query) {
  int run = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const auto c = static_cast<unsigned char>(query[i]);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a multi-byte character
    const bool word = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    run = word ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// An image clip is found by what it is: a query that "image" holds.
bool finds_images(std::string_view query) {
  std::string lower(query);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::string_view("image").find(lower) != std::string_view::npos;
}

// How many of the newest clips a search walks before it asks an index for
// `limit` matches: a word in about one clip in fifteen or more fills the limit
// there, a query too short for trigrams in about one in 25 (its matches are
// often many; 30 % of the clips none of the newest 1,500 then end the walk).
// The walk stops at the limit; a rare query reads the whole window (about
// 10 microseconds a clip) before the index.
std::int64_t head_window(std::int64_t limit, bool short_query) {
  const std::int64_t kWindowPerMatch = short_query ? 25 : 15;
  if (limit < 0) return limit;  // the server refuses it, as for the lists
  return limit > std::numeric_limits<std::int64_t>::max() / kWindowPerMatch ? limit : limit * kWindowPerMatch;
}

// Whether a long text holds the query: answered by what is kept beside it
// (its pieces, else its lower-cased copy), never by reading it where those
// answer; one with nothing kept of its current text yet is read.
std::string long_text_holds(ShortQueries how) {
  return how == ShortQueries::by_walk_reading_texts ? "content ILIKE $2"
                                                    : "coalesce(clip_long_text_like(id, $2, $5), content ILIKE $2)";
}

// Whether a clip's text holds the query: a text of at most kLongTextBytes by
// reading it, a longer one by long_text_holds.
std::string text_holds(ShortQueries how) {
  if (how == ShortQueries::by_walk_reading_texts) return "content ILIKE $2";
  return "CASE WHEN " + std::string(db::kShortTextCondition) + " THEN content ILIKE $2 ELSE " + long_text_holds(how) +
         " END";
}

}  // namespace

// At most `limit` matching clips, newest first, in one statement with a plan
// chosen per case. First the organization's newest clips are walked in order
// (the range on organization_id keeps that walk on the (organization,
// created_at) index), stopping at `limit` matches or at the window's end: a
// common or short query ends there. Only when that falls short does the rest
// run: every match through an index (the trigram index for a query it can
// narrow, which holds the texts of at most kLongTextBytes, beside the long
// texts through their own index; else the short search index, looked up by
// the lower-cased query's first two characters), then the newest of them; or,
// `by_walk`, the same walk without a window (to the organization's oldest clip
// when the query is rare). A long text is tested by what is kept beside it
// wherever it is met. A tag narrows every part to the clips holding it; the
// rest then runs through the tag index, so a rare tag is found without walking
// every clip.
db::Query search_entries_query(const std::string& organization_id, std::string_view query, std::int64_t limit,
                               ShortQueries short_queries, const std::optional<std::string>& tag) {
  const bool images = finds_images(query);
  const bool by_trigrams = narrows_by_trigrams(query);
  const bool by_pieces = short_queries == ShortQueries::by_pieces;
  const bool short_by_pieces = !by_trigrams && !query.empty() && by_pieces;
  const auto match_of = [&](const std::string& holds) {
    return (images ? "(content_type = 'image' OR " + holds + ")" : "content_type <> 'image' AND " + holds) +
           (tag ? " AND " + std::string(db::kClipTagList) + " ? $6" : "");
  };
  const std::string match = match_of(query.empty() ? "true" : text_holds(short_queries));
  // The range, unlike an equality, leaves only the (organization, created_at) index for this order.
  const std::string newest_first =
      "SELECT * FROM clipboard_entries WHERE organization_id >= $1 AND organization_id <= $1 "
      "ORDER BY organization_id, created_at DESC";
  const std::string short_of_limit = "(SELECT count(*) FROM head) < $3";
  std::string sql =
      "WITH head AS MATERIALIZED (SELECT * FROM (" + newest_first + " LIMIT $4) newest WHERE " + match + " LIMIT $3), ";
  // A long text is under '' and an image clip under 'image', never pieces of a text.
  const std::string narrowed =
      short_by_pieces ? std::string(" AND clip_search_pieces(content_type, content) && ARRAY[left(lower($5), 2), ''") +
                            (images ? ", 'image']" : "]")
                      : "";
  // The short search index answers a query of one or two characters (once lower-cased) for every text it
  // holds the pieces of: only a long text is looked at, so a match costs its row's time alone.
  const std::string found_match =
      short_by_pieces ? "CASE WHEN char_length(lower($5)) <= 2 THEN " +
                            std::string(images ? "(content_type = 'image' OR " : "content_type <> 'image' AND (") +
                            std::string(db::kShortTextCondition) + " OR " + long_text_holds(short_queries) + ") ELSE " +
                            match + " END" + (tag ? " AND " + std::string(db::kClipTagList) + " ? $6" : "")
                      : match;
  if (by_trigrams || short_by_pieces || tag) {
    // Every match through the index (there is no order to walk by), then the newest of them. The trigram
    // index answers only an ILIKE of its own expression under its own condition; the long texts it leaves out
    // are few.
    const std::string matches =
        by_trigrams ? std::string(db::kShortTextCondition) + " AND " +
                          match_of(std::string(db::kShortText) + " ILIKE $2") + " AND " + short_of_limit +
                          " UNION ALL SELECT id, created_at FROM clipboard_entries WHERE organization_id = $1 AND " +
                          std::string(db::kLongTextCondition) + " AND " + match_of(long_text_holds(short_queries))
                    : found_match + narrowed;
    sql += "found AS MATERIALIZED (SELECT id, created_at FROM clipboard_entries WHERE organization_id = $1 AND " +
           matches + " AND " + short_of_limit + ") SELECT * FROM (SELECT * FROM head WHERE NOT " + short_of_limit +
           " UNION ALL SELECT * FROM clipboard_entries WHERE id IN (SELECT id FROM found ORDER BY created_at DESC "
           "LIMIT $3)) r ORDER BY created_at DESC";
  } else {
    sql +=
        "rest AS MATERIALIZED (SELECT * FROM clipboard_entries WHERE organization_id >= $1 AND organization_id <= "
        "$1 AND " +
        match + " AND " + short_of_limit +
        " ORDER BY organization_id, created_at DESC LIMIT $3) SELECT * FROM (SELECT * FROM head WHERE NOT " +
        short_of_limit + " UNION ALL SELECT * FROM rest) r ORDER BY created_at DESC";
  }
  db::Query q(std::move(sql));
  q.bind(organization_id).bind(search_pattern(query)).bind(limit).bind(head_window(limit, !by_trigrams));
  q.bind(std::string(query));  // $5, read by the short search index's lookup and the long texts' pieces
  if (tag) q.bind(*tag);
  return q;
}

db::Query my_entries_query(const std::string& organization_id, std::int64_t limit, bool with_pinned) {
  db::Query q(with_pinned
                  ? "WITH newest AS MATERIALIZED (SELECT * FROM clipboard_entries WHERE organization_id = $1 "
                    "ORDER BY created_at DESC LIMIT $2) "
                    "SELECT * FROM (SELECT 0 AS part, * FROM newest UNION ALL "
                    "SELECT 1 AS part, * FROM clipboard_entries WHERE organization_id = $1 AND is_pinned "
                    "AND id NOT IN (SELECT id FROM newest)) listed ORDER BY part, created_at DESC"
                  : "SELECT * FROM clipboard_entries WHERE organization_id = $1 ORDER BY created_at DESC LIMIT $2");
  q.bind(organization_id).bind(limit);
  return q;
}

namespace detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int32_t kDefaultHours = 24;
constexpr std::string_view kUndefinedFunction = "42883";
constexpr std::string_view kUndefinedTable = "42P01";

// How many characters of each text a list sends, when the caller bounds them.
using Preview = std::optional<std::int64_t>;

// The optional "preview_chars" argument, refused outside 1..kMaxPreviewChars.
Result<Preview> preview_chars(const CallContext& call) {
  auto chars = call.arguments().optional_i64("preview_chars");
  if (!chars || !*chars) return chars;
  if (**chars < 1 || **chars > db::kMaxPreviewChars) {
    return fail("preview_chars must be between 1 and " + std::to_string(db::kMaxPreviewChars) + ": " +
                std::to_string(**chars));
  }
  return chars;
}

// The clips of a result as a JSON array.
BodyResult clips_reply(const db::DbResult<db::Rows>& rows, const Preview& preview) {
  if (!rows) return fail(rows.error().text());
  auto json = db::clipboard_entries_json_from_rows(*rows, preview ? db::ListedTexts::previews : db::ListedTexts::whole);
  if (!json) return fail(json.error().text());
  return std::move(*json);
}

// One read statement of the organization's clips, replied as a JSON array.
BodyResult list_reply(db::DbPool& pool, const db::Query& q, const Preview& preview = std::nullopt) {
  return clips_reply(pool.fetch(preview ? db::with_text_previews(q, *preview) : q), preview);
}

BodyResult newest(const SignedIn& in, std::int64_t limit, bool with_pinned, const Preview& preview) {
  return list_reply(in.pool, my_entries_query(in.org(), limit, with_pinned), preview);
}
BodyResult newest(const PoolPtr& pool, std::int64_t limit, bool with_pinned, const Preview& preview) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  return newest(*in, limit, with_pinned, preview);
}

// {"version":…,"entries":<list>}, made in the list's own buffer.
std::string versioned(const std::string& version, std::string entries) {
  const std::string head = R"({"version":")" + version + R"(","entries":)";
  entries.reserve(entries.size() + head.size() + 1);
  entries.insert(0, head);
  entries += '}';
  return entries;
}
std::string unchanged(const std::string& version) { return R"({"version":")" + version + R"(","unchanged":true})"; }

// An answer's digest, so any change to any clip of it (text, tags, pin, time) is a new one.
std::string answer_digest(std::string_view answer) { return r2::sha256_hex(answer).substr(0, 32); }

BodyResult recent(const PoolPtr& pool, std::int32_t hours) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  db::Query q(
      "SELECT * FROM clipboard_entries WHERE organization_id = $1 AND created_at > NOW() - $2 * INTERVAL '1 hour' "
      "ORDER BY created_at DESC");
  q.bind(in->org()).bind(hours);
  return list_reply(in->pool, q);
}

BodyResult by_id(const PoolPtr& pool, std::int64_t id) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  return reply_or_error(db::get_clipboard_entry_by_id(in->pool, id, in->org()),
                        [](const std::optional<db::ClipboardEntry>& e) -> BodyResult {
                          return e ? db::clipboard_entry_to_json(*e) : std::string("null");
                        });
}

BodyResult search(const SignedIn& in, const std::string& query, std::int64_t limit,
                  const std::optional<std::string>& tag, const Preview& preview) {
  const auto fetch = [&](ShortQueries short_queries) {
    const auto q = search_entries_query(in.org(), query, limit, short_queries, tag);
    return in.pool.fetch(preview ? db::with_text_previews(q, *preview) : q);
  };
  auto rows = fetch(ShortQueries::by_pieces);
  // A database without the short search index has no clip_search_pieces either, one made before the pieces
  // of long texts were kept has no table of them yet: such a search walks, and without that table reads every
  // text.
  for (const auto fallback : {ShortQueries::by_walk, ShortQueries::by_walk_reading_texts}) {
    if (!rows && (rows.error().sqlstate == kUndefinedFunction || rows.error().sqlstate == kUndefinedTable)) {
      rows = fetch(fallback);
    }
  }
  return clips_reply(rows, preview);
}
BodyResult search(const PoolPtr& pool, const std::string& query, std::int64_t limit,
                  const std::optional<std::string>& tag, const Preview& preview) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  return search(*in, query, limit, tag, preview);
}

// The key of this process's seals on the versions it makes.
const std::string& seal_key() {
  static const std::string key = [] {
    std::random_device random;
    std::string bytes(32, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
  }();
  return key;
}

// A polled answer's version: "<change>-<question>-<answer>-<seal>": the
// organization's change number when it was read (empty without the change
// table), the digest of the question (organization, kind and every argument but
// the version held), the digest of the answer, and this process's seal over the
// three. While the number stays, no clip of the organization changed, so the
// same question has the same answer: it is not made again. The caller's text is
// never echoed: only a version whose seal holds is one it holds, any other text
// asks for the full answer.
struct PollVersion {
  std::string change;
  std::string question;
  std::string answer;

  static std::optional<PollVersion> made(std::string_view text) {
    const auto seal_at = text.rfind('-');
    if (seal_at == std::string_view::npos) return std::nullopt;
    const auto answer_at = text.rfind('-', seal_at == 0 ? 0 : seal_at - 1);
    if (answer_at == std::string_view::npos || answer_at == 0) return std::nullopt;
    const auto question_at = text.rfind('-', answer_at - 1);
    if (question_at == std::string_view::npos) return std::nullopt;
    PollVersion v{.change = std::string(text.substr(0, question_at)),
                  .question = std::string(text.substr(question_at + 1, answer_at - question_at - 1)),
                  .answer = std::string(text.substr(answer_at + 1, seal_at - answer_at - 1))};
    if (v.seal() != text.substr(seal_at + 1)) return std::nullopt;
    return v;
  }
  std::string text() const { return change + "-" + question + "-" + answer + "-" + seal(); }

 private:
  std::string seal() const {
    const std::string sealed = change + '\0' + question + '\0' + answer;
    return r2::to_hex(r2::hmac_sha256(seal_key(), sealed)).substr(0, 32);
  }
};

// Every argument of the call that shapes its answer: all but the version held.
std::string question_digest(const SignedIn& in, std::string_view kind, const json::Value& args) {
  json::Value shaping = args;
  if (shaping.is_object()) shaping.erase("known_version");
  std::string question = in.org();
  question += '\0';
  question += kind;
  question += '\0';
  question += json::dump(shaping);
  return r2::sha256_hex(question).substr(0, 32);
}

// The answer with its version, or only the version when the caller holds that
// answer: a poll whose clips did not change reads one row and no clip.
BodyResult answer_unless_known(const PoolPtr& pool, std::string_view kind, const CallContext& call,
                               const std::string& known_version,
                               const std::function<BodyResult(const SignedIn&)>& answer) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  PollVersion version{.change = "", .question = question_digest(*in, kind, call.args), .answer = ""};
  // Read before the answer: a change after it makes a new number, so an answer is never older than its version.
  auto change = in->pool.fetch(db::clip_change_query(in->org()));
  if (change && !change->empty()) {
    if (auto number = (*change)[0].text("change"); number) version.change = *number;
  } else if (!change && change.error().sqlstate != kUndefinedTable) {
    return fail(change.error().text());
  }
  const auto known = PollVersion::made(known_version);
  const bool same_question = known && known->question == version.question;
  if (!version.change.empty() && same_question && known->change == version.change) return unchanged(known->text());
  auto made = answer(*in);
  if (!made) return made;
  version.answer = answer_digest(*made);
  // The same answer after a change elsewhere in the organization: its new version alone.
  if (same_question && known->answer == version.answer) return unchanged(version.text());
  return versioned(version.text(), std::move(*made));
}

}  // namespace

void register_listing_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  for (const char* name : {"get_my_entries", "get_all_entries"}) {
    d.add(name, Kind::async, [pool](const CallContext& call) -> BodyResult {
      auto limit = call.arguments().optional_i64("limit");
      if (!limit) return limit.failure();
      auto with_pinned = call.arguments().optional_boolean("with_pinned");
      if (!with_pinned) return with_pinned.failure();
      auto known_version = call.arguments().optional_string("known_version");
      if (!known_version) return known_version.failure();
      auto preview = preview_chars(call);
      if (!preview) return preview.failure();
      if (*known_version) {
        return answer_unless_known(pool, "list", call, **known_version, [&](const SignedIn& in) {
          return newest(in, limit->value_or(kDefaultLimit), with_pinned->value_or(false), *preview);
        });
      }
      return newest(pool, limit->value_or(kDefaultLimit), with_pinned->value_or(false), *preview);
    });
  }
  d.add("get_recent_entries", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto hours = call.arguments().optional_i32("hours");
    if (!hours) return hours.failure();
    return recent(pool, hours->value_or(kDefaultHours));
  });
  d.add("get_entry_by_id", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto id = call.arguments().i64("id");
    if (!id) return id.failure();
    return by_id(pool, *id);
  });
  d.add("search_entries", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto query = call.arguments().string("query");
    if (!query) return query.failure();
    auto limit = call.arguments().optional_i64("limit");
    if (!limit) return limit.failure();
    auto tag = call.arguments().optional_string("tag");
    if (!tag) return tag.failure();
    auto known_version = call.arguments().optional_string("known_version");
    if (!known_version) return known_version.failure();
    auto preview = preview_chars(call);
    if (!preview) return preview.failure();
    if (*known_version) {
      return answer_unless_known(pool, "search", call, **known_version, [&](const SignedIn& in) {
        return search(in, *query, limit->value_or(kDefaultLimit), *tag, *preview);
      });
    }
    return search(pool, *query, limit->value_or(kDefaultLimit), *tag, *preview);
  });
}

}  // namespace detail
}  // namespace korvanta::clips
