#include "korvanta/db/clip_side_tables.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "korvanta/util/console.hpp"

namespace korvanta::db {
namespace {

// Making them again queues every long text lacking current pieces, which reads
// the sizes of all clips (about a second per million).
constexpr auto kMakeTimeout = std::chrono::minutes(10);
// Replacing a trigger waits for the statements writing clips; one that waits
// longer (a transaction left open) leaves it for the next start rather than
// holding every writer queued behind it.
constexpr std::string_view kMakeLockTimeout = "SET LOCAL lock_timeout = '10s'";
// The first-run schema takes the same lock: two processes never make them at once.
constexpr std::string_view kSideTablesSchemaLock = "SELECT pg_advisory_xact_lock(7243908135501)";
// Writers of one organization count on different rows when their connections
// differ: 32 connections share a slot in about one pair in two runs of them.
// An organization reads at most this many rows.
constexpr int kChangeSlots = 1024;

std::string is_long(const std::string& row) {
  return "octet_length(" + row + ".content) > " + std::to_string(kLongTextBytes) + " AND " + row +
         ".content_type <> 'image'";
}

// The distinct one- and two-character pieces of the lower-cased text, as the
// short search index takes them from a text of at most kLongTextBytes.
constexpr std::string_view kTextPiecesFunction =
    "CREATE OR REPLACE FUNCTION clip_text_pieces(body text) RETURNS text[] LANGUAGE sql IMMUTABLE AS $$ "
    "WITH pairs AS (SELECT DISTINCT m[1] AS p FROM (SELECT lower(body) AS l) s, "
    "LATERAL (SELECT regexp_matches(l, '..', 'g') UNION ALL SELECT regexp_matches(substr(l, 2), '..', 'g') "
    "UNION ALL SELECT ARRAY[right(l, 1)] WHERE l <> '') x(m)) "
    "SELECT coalesce(array_agg(p), '{}') FROM (SELECT p FROM pairs UNION SELECT left(p, 1) FROM pairs) u $$";

// A long text's pieces, or NULL when it has more than one per
// kLongTextBytesPerPiece bytes. The work is bounded by what is kept: the
// pieces of its first 250,000 characters are taken first, and a text that
// already has too many there (text with few repeats, such as a large
// character set in no order) is given up after that part alone.
std::string long_text_pieces_function() {
  const std::string per_piece = std::to_string(kLongTextBytesPerPiece);
  return "CREATE OR REPLACE FUNCTION clip_long_text_pieces_of(body text) RETURNS text[] LANGUAGE plpgsql "
         "IMMUTABLE AS $$ DECLARE head text := left(body, 250000); pieces text[]; BEGIN "
         "pieces := clip_text_pieces(head); "
         "IF cardinality(pieces) > octet_length(head) / " +
         per_piece +
         " THEN RETURN NULL; END IF; "
         "IF octet_length(head) < octet_length(body) THEN pieces := clip_text_pieces(body); END IF; "
         "IF cardinality(pieces) > octet_length(body) / " +
         per_piece + " THEN RETURN NULL; END IF; RETURN pieces; END $$";
}

// What an earlier build made that this one no longer has: the triggers that
// took the pieces inside the statement storing the text, one number per
// organization that every writer of it updated, and a search's test of the
// pieces alone.
const std::vector<std::string> retired_statements() {
  std::vector<std::string> statements;
  for (const char* trigger : {"clip_long_text_stored", "clip_long_text_changed", "clip_changes_inserted",
                              "clip_changes_updated", "clip_changes_deleted", "clip_changes_truncated"}) {
    statements.push_back(std::string("DROP TRIGGER IF EXISTS ") + trigger + " ON clipboard_entries");
  }
  statements.push_back("DROP FUNCTION IF EXISTS clip_long_text_pieces_keep(), clip_changes_note()");
  // The pieces' answer alone, which clip_long_text_like gives first.
  statements.push_back("DROP FUNCTION IF EXISTS clip_long_text_holds(bigint, text)");
  statements.push_back("DROP TABLE IF EXISTS clip_changes");
  statements.push_back("DROP SEQUENCE IF EXISTS clip_change_numbers");
  return statements;
}

std::vector<std::string> long_text_statements() {
  const std::string pieces(kLongTextPiecesTable);
  const std::string queue(kLongTextQueueTable);
  const std::string queue_it = "INSERT INTO " + queue +
                               " (clip_id) VALUES (NEW.id) ON CONFLICT DO NOTHING; PERFORM pg_notify('" +
                               std::string(kLongTextQueuedChannel) + "', '');";
  return {
      std::string(kTextPiecesFunction),
      long_text_pieces_function(),
      "CREATE TABLE IF NOT EXISTS " + pieces +
          " (clip_id BIGINT PRIMARY KEY REFERENCES clipboard_entries (id) ON DELETE CASCADE, content_hash TEXT, "
          "pieces TEXT[], lowered TEXT)",
      // Kept by an earlier build, without the text they belong to: none is used, each is taken again.
      "ALTER TABLE " + pieces + " ADD COLUMN IF NOT EXISTS content_hash TEXT",
      "ALTER TABLE " + pieces + " ALTER COLUMN pieces DROP NOT NULL",
      // Kept by an earlier build without it: the long texts lacking it are queued again.
      "ALTER TABLE " + pieces + " ADD COLUMN IF NOT EXISTS lowered TEXT",
      "CREATE TABLE IF NOT EXISTS " + queue +
          " (clip_id BIGINT PRIMARY KEY REFERENCES clipboard_entries (id) ON DELETE CASCADE)",
      // For any search, what `content ILIKE pattern` answers for a long text, from what is kept of its current
      // text: false when its pieces do not hold the query's first two characters, true when they answer it,
      // else whether its lower-cased text is LIKE the lower-cased pattern, which is how ILIKE compares in a
      // database of a multi-byte encoding (lower-casing 50 MB once per search costs more than a second; the
      // LIKE alone a tenth of it); nothing (NULL) when none of these is kept: read the text. Its cost is
      // stated so that a plan never weighs the lookup as a subquery on every clip.
      "CREATE OR REPLACE FUNCTION clip_long_text_like(clip bigint, pattern text, query text) RETURNS boolean "
      "LANGUAGE sql STABLE COST 1 AS $$ SELECT CASE WHEN p.pieces IS NOT NULL AND NOT p.pieces && "
      "ARRAY[left(lower(query), 2)] THEN false WHEN p.pieces IS NOT NULL AND char_length(lower(query)) <= 2 THEN "
      "true ELSE p.lowered LIKE lower(pattern) END FROM " +
          pieces +
          " p JOIN clipboard_entries c ON c.id = p.clip_id AND c.content_hash = p.content_hash "
          "WHERE p.clip_id = clip $$",
      // Storing a long text queues it; a change of a clip's text drops its pieces and queues it again when
      // still long (a copy of the same text again changes nothing).
      "CREATE OR REPLACE FUNCTION clip_long_text_queue_stored() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
          queue_it + " RETURN NULL; END $$",
      "CREATE OR REPLACE FUNCTION clip_long_text_queue_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "DELETE FROM " +
          pieces + " WHERE clip_id = NEW.id; IF " + is_long("NEW") + " THEN " + queue_it +
          " END IF; RETURN NULL; END $$",
      "DROP TRIGGER IF EXISTS clip_long_text_queued ON clipboard_entries",
      "CREATE TRIGGER clip_long_text_queued AFTER INSERT ON clipboard_entries FOR EACH ROW WHEN (" + is_long("NEW") +
          ") EXECUTE FUNCTION clip_long_text_queue_stored()",
      "DROP TRIGGER IF EXISTS clip_long_text_requeued ON clipboard_entries",
      "CREATE TRIGGER clip_long_text_requeued AFTER UPDATE OF content, content_type ON clipboard_entries "
      "FOR EACH ROW WHEN (OLD.content IS DISTINCT FROM NEW.content OR OLD.content_type IS DISTINCT FROM "
      "NEW.content_type) EXECUTE FUNCTION clip_long_text_queue_changed()",
  };
}

// Every statement adds one to its organization's count on its connection's
// slot, in the order of the organizations so that two statements never wait on
// each other's rows in opposite order.
std::vector<std::string> change_statements() {
  const std::string table(kClipChangesTable);
  const std::string slot = "pg_backend_pid() % " + std::to_string(kChangeSlots);
  const auto count = [&](const std::string& rows) {
    return "INSERT INTO " + table + " AS t (organization_id, slot, n) SELECT o, " + slot +
           ", 1 FROM (SELECT DISTINCT organization_id AS o FROM " + rows +
           " WHERE organization_id IS NOT NULL ORDER BY 1) c "
           "ON CONFLICT (organization_id, slot) DO UPDATE SET n = t.n + 1;";
  };
  std::vector<std::string> statements{
      "CREATE TABLE IF NOT EXISTS " + table +
          " (organization_id TEXT NOT NULL, slot INTEGER NOT NULL, n BIGINT NOT NULL, "
          "PRIMARY KEY (organization_id, slot))",
      // Few rows a page, so that writers updating their own rows seldom wait on one page.
      "ALTER TABLE " + table + " SET (fillfactor = 10)",
      // A statement of one organization's clips (capture's, an edit's) adds one with a plain update of its
      // row; one of several organizations takes them in order, so that two never wait on each other in
      // opposite order.
      "CREATE OR REPLACE FUNCTION clip_change_count() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "DECLARE first text := ''; last text := ''; s integer := " +
          slot +
          "; BEGIN "
          "IF TG_OP = 'INSERT' THEN SELECT min(organization_id), max(organization_id) INTO first, last FROM added; "
          "ELSIF TG_OP = 'DELETE' THEN SELECT min(organization_id), max(organization_id) INTO first, last FROM "
          "removed; "
          "ELSIF TG_OP = 'UPDATE' THEN SELECT min(o), max(o) INTO first, last FROM (SELECT organization_id AS o "
          "FROM added UNION ALL SELECT organization_id FROM removed) r; END IF; "
          "IF first IS NULL THEN RETURN NULL; END IF; "
          "IF first = last THEN UPDATE " +
          table +
          " SET n = n + 1 WHERE organization_id = first AND slot = s; "
          "IF NOT FOUND THEN INSERT INTO " +
          table +
          " AS t (organization_id, slot, n) VALUES (first, s, 1) "
          "ON CONFLICT (organization_id, slot) DO UPDATE SET n = t.n + 1; END IF; "
          "ELSIF TG_OP = 'INSERT' THEN " +
          count("added") + " ELSIF TG_OP = 'DELETE' THEN " + count("removed") + " ELSE " +
          count("(SELECT organization_id FROM added UNION SELECT organization_id FROM removed) both_sides") +
          " END IF; RETURN NULL; END $$",
  };
  struct Trigger {
    const char* name;
    const char* event;
    const char* rows;
  };
  for (const Trigger t :
       {Trigger{"clip_change_counted_insert", "INSERT", "REFERENCING NEW TABLE AS added"},
        Trigger{"clip_change_counted_update", "UPDATE", "REFERENCING OLD TABLE AS removed NEW TABLE AS added"},
        Trigger{"clip_change_counted_delete", "DELETE", "REFERENCING OLD TABLE AS removed"},
        Trigger{"clip_change_counted_truncate", "TRUNCATE", ""}}) {
    statements.push_back(std::string("DROP TRIGGER IF EXISTS ") + t.name + " ON clipboard_entries");
    statements.push_back(std::string("CREATE TRIGGER ") + t.name + " AFTER " + t.event + " ON clipboard_entries " +
                         t.rows + " FOR EACH STATEMENT EXECUTE FUNCTION clip_change_count()");
  }
  return statements;
}

// Every definition, in order; each may run again over what it made before.
const std::vector<std::string>& definitions() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> statements = retired_statements();
    for (auto& s : long_text_statements()) statements.push_back(std::move(s));
    for (auto& s : change_statements()) statements.push_back(std::move(s));
    statements.push_back("CREATE TABLE IF NOT EXISTS " + std::string(kSideTablesFormTable) + " (form TEXT NOT NULL)");
    return statements;
  }();
  return all;
}

// This build's form: FNV-1a over the definitions, so that any change to one
// of them makes them again at the next start against an existing database.
const std::string& form() {
  static const std::string text = [] {
    std::uint64_t h = 14695981039346656037ULL;
    for (const auto& statement : definitions()) {
      for (const char c : statement + '\n') {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
      }
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex);
  }();
  return text;
}

// Every long text without pieces or the lower-cased copy of its current text,
// when they are made over clips already stored (none at the first run). A text
// refused both before is tried again here, and only here.
std::string queue_lacking_sql() {
  return "INSERT INTO " + std::string(kLongTextQueueTable) + " (clip_id) SELECT c.id FROM clipboard_entries c WHERE " +
         is_long("c") + " AND NOT EXISTS (SELECT 1 FROM " + std::string(kLongTextPiecesTable) +
         " p WHERE p.clip_id = c.id AND p.content_hash = c.content_hash AND p.lowered IS NOT NULL) "
         "ON CONFLICT DO NOTHING";
}

std::string side_tables_warning(const DbError& error) {
  return "⚠️ Clip search tables not made, searches run without them: " + error.text();
}

DbResult<std::uint64_t> make_definitions(PooledConnection& conn) {
  DbResult<std::uint64_t> made = std::uint64_t{0};
  for (const auto& sql : definitions()) {
    if (made) made = conn.execute(Query(sql));
  }
  return made;
}

// After the definitions: the long texts to take pieces of, then the form. A
// start that ends between them makes them again at the next.
DbResult<std::uint64_t> queue_and_record(PooledConnection& conn) {
  auto made = conn.execute(Query(queue_lacking_sql()), kMakeTimeout);
  if (made) made = conn.execute(Query("DELETE FROM " + std::string(kSideTablesFormTable)));
  if (made) {
    Query record("INSERT INTO " + std::string(kSideTablesFormTable) + " (form) VALUES ($1)");
    record.bind(form());
    made = conn.execute(record);
  }
  return made;
}

}  // namespace

void create_clip_side_tables_in_schema(PooledConnection& conn) {
  if (auto r = conn.execute(Query("SAVEPOINT side_tables")); !r) return console::err(side_tables_warning(r.error()));
  auto made = make_definitions(conn);
  if (made) made = queue_and_record(conn);
  if (!made) {
    (void)conn.execute(Query("ROLLBACK TO SAVEPOINT side_tables"));
    console::err(side_tables_warning(made.error()));
    return;
  }
  (void)conn.execute(Query("RELEASE SAVEPOINT side_tables"));
}

DbResult<bool> ensure_clip_side_tables(PooledConnection& conn) {
  const auto current = [&]() -> DbResult<bool> {
    Query read("SELECT to_regclass($1) IS NOT NULL AS present");
    read.bind("public." + std::string(kSideTablesFormTable));
    auto present = conn.fetch(read);
    if (!present) return present.failure();
    if (auto p = present->empty() ? DbResult<bool>(false) : (*present)[0].boolean("present"); !p || !*p) return p;
    Query same("SELECT count(*) = 1 AND bool_and(form = $1) AS same FROM " + std::string(kSideTablesFormTable));
    same.bind(form());
    auto rows = conn.fetch(same);
    if (!rows) return rows.failure();
    return rows->empty() ? DbResult<bool>(false) : (*rows)[0].boolean("same");
  };
  if (auto same = current(); !same || *same) {
    if (!same) console::err(side_tables_warning(same.error()));
    return same ? DbResult<bool>(false) : same.failure();
  }
  console::out("🔎 Bringing the clip search tables up to date...");
  auto made = conn.execute(Query("BEGIN"));
  if (made) made = conn.execute(Query(std::string(kMakeLockTimeout)));
  if (made) made = conn.execute(Query(std::string(kSideTablesSchemaLock)));
  if (made) made = make_definitions(conn);
  if (made) made = conn.execute(Query("COMMIT"));
  if (!made) (void)conn.execute(Query("ROLLBACK"));
  // Outside the transaction: reading every clip's size holds no writer of clips.
  if (made) made = queue_and_record(conn);
  if (!made) {
    console::err(side_tables_warning(made.error()));
    return made.failure();
  }
  console::out("✅ Clip search tables ready");
  return true;
}

Query clip_change_query(const std::string& organization_id) {
  const std::string table(kClipChangesTable);
  // The table's own number tells the counts of a table made again apart from the earlier ones.
  Query q("SELECT to_regclass('public." + table + "')::oid::text || '.' || coalesce((SELECT sum(n) FROM " + table +
          " WHERE organization_id = $1), 0)::text || '.' || coalesce((SELECT sum(n) FROM " + table +
          " WHERE organization_id = ''), 0)::text AS change");
  q.bind(organization_id);
  return q;
}

}  // namespace korvanta::db
