#include "korvanta/db/clip_side_tables.hpp"

#include <chrono>
#include <vector>

#include "korvanta/util/console.hpp"

namespace korvanta::db {
namespace {

// Filling in the pieces of the long texts already stored reads each whole
// (about a third of a second per megabyte).
constexpr auto kFillTimeout = std::chrono::minutes(30);

// The distinct one- and two-character pieces of the lower-cased text, as the
// short search index takes them from a text of at most kLongTextBytes.
constexpr std::string_view kTextPiecesFunction =
    "CREATE OR REPLACE FUNCTION clip_text_pieces(body text) RETURNS text[] LANGUAGE sql IMMUTABLE AS $$ "
    "WITH pairs AS (SELECT DISTINCT m[1] AS p FROM (SELECT lower(body) AS l) s, "
    "LATERAL (SELECT regexp_matches(l, '..', 'g') UNION ALL SELECT regexp_matches(substr(l, 2), '..', 'g') "
    "UNION ALL SELECT ARRAY[right(l, 1)] WHERE l <> '') x(m)) "
    "SELECT coalesce(array_agg(p), '{}') FROM (SELECT p FROM pairs UNION SELECT left(p, 1) FROM pairs) u $$";

// A long text's pieces are taken once, when it is stored or its text changes
// (a copy of the same text again changes nothing), never at a search.
const std::vector<std::string> long_text_statements() {
  const std::string table(kLongTextPiecesTable);
  const std::string is_long = "octet_length(NEW.content) BETWEEN " + std::to_string(kLongTextBytes + 1) + " AND " +
                              std::to_string(kLongTextPiecesMaxBytes) + " AND NEW.content_type <> 'image'";
  return {
      std::string(kTextPiecesFunction),
      "CREATE TABLE IF NOT EXISTS " + table +
          " (clip_id BIGINT PRIMARY KEY REFERENCES clipboard_entries (id) ON DELETE CASCADE, pieces TEXT[] NOT NULL)",
      // For a search: false when the kept pieces do not hold the query's first two characters, true when
      // they answer it (a query of one or two once lower-cased), else nothing (none kept: read the text).
      // Its cost is stated so that a plan never weighs the lookup as a subquery on every clip.
      "CREATE OR REPLACE FUNCTION clip_long_text_holds(clip bigint, query text) RETURNS boolean LANGUAGE sql "
      "STABLE COST 1 AS $$ SELECT CASE WHEN NOT pieces && ARRAY[left(lower(query), 2)] THEN false "
      "WHEN char_length(lower(query)) <= 2 THEN true END FROM " +
          table + " WHERE clip_id = clip $$",
      "CREATE OR REPLACE FUNCTION clip_long_text_pieces_keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO " +
          table +
          " (clip_id, pieces) VALUES (NEW.id, clip_text_pieces(NEW.content)) "
          "ON CONFLICT (clip_id) DO UPDATE SET pieces = EXCLUDED.pieces; RETURN NULL; END $$",
      "DROP TRIGGER IF EXISTS clip_long_text_stored ON clipboard_entries",
      "CREATE TRIGGER clip_long_text_stored AFTER INSERT ON clipboard_entries FOR EACH ROW WHEN (" + is_long +
          ") EXECUTE FUNCTION clip_long_text_pieces_keep()",
      "DROP TRIGGER IF EXISTS clip_long_text_changed ON clipboard_entries",
      "CREATE TRIGGER clip_long_text_changed AFTER UPDATE OF content ON clipboard_entries FOR EACH ROW "
      "WHEN (" +
          is_long +
          " AND OLD.content IS DISTINCT FROM NEW.content) "
          "EXECUTE FUNCTION clip_long_text_pieces_keep()",
  };
}

// One number per statement and organization, taken in the order of the
// organizations so that two statements never wait on each other's rows.
const std::vector<std::string> change_statements() {
  const std::string table(kClipChangesTable);
  const auto note = [&](const std::string& rows) {
    return "INSERT INTO " + table +
           " (organization_id, change) SELECT o, nextval('clip_change_numbers') FROM "
           "(SELECT DISTINCT organization_id AS o FROM " +
           rows +
           " WHERE organization_id IS NOT NULL ORDER BY 1) c "
           "ON CONFLICT (organization_id) DO UPDATE SET change = EXCLUDED.change;";
  };
  std::vector<std::string> statements{
      "CREATE SEQUENCE IF NOT EXISTS clip_change_numbers",
      "CREATE TABLE IF NOT EXISTS " + table + " (organization_id TEXT PRIMARY KEY, change BIGINT NOT NULL)",
      "CREATE OR REPLACE FUNCTION clip_changes_note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF TG_OP = 'INSERT' THEN " +
          note("added") +
          " "
          "ELSIF TG_OP = 'DELETE' THEN " +
          note("removed") +
          " "
          "ELSIF TG_OP = 'UPDATE' THEN " +
          note("(SELECT organization_id FROM added UNION SELECT organization_id FROM "
               "removed) both_sides") +
          " "
          "ELSE INSERT INTO " +
          table +
          " VALUES ('', 0) ON CONFLICT DO NOTHING; "
          "UPDATE " +
          table + " SET change = nextval('clip_change_numbers'); END IF; RETURN NULL; END $$",
  };
  struct Trigger {
    const char* name;
    const char* event;
    const char* rows;
  };
  for (const Trigger t :
       {Trigger{"clip_changes_inserted", "INSERT", "REFERENCING NEW TABLE AS added"},
        Trigger{"clip_changes_updated", "UPDATE", "REFERENCING OLD TABLE AS removed NEW TABLE AS added"},
        Trigger{"clip_changes_deleted", "DELETE", "REFERENCING OLD TABLE AS removed"},
        Trigger{"clip_changes_truncated", "TRUNCATE", ""}}) {
    statements.push_back(std::string("DROP TRIGGER IF EXISTS ") + t.name + " ON clipboard_entries");
    statements.push_back(std::string("CREATE TRIGGER ") + t.name + " AFTER " + t.event + " ON clipboard_entries " +
                         t.rows + " FOR EACH STATEMENT EXECUTE FUNCTION clip_changes_note()");
  }
  return statements;
}

struct SideTable {
  std::string_view name;
  std::vector<std::string> statements;
  std::string fill;  // run after the table is made on an older database
};

const std::vector<SideTable>& side_tables() {
  static const std::vector<SideTable> tables{
      {kLongTextPiecesTable, long_text_statements(),
       "INSERT INTO " + std::string(kLongTextPiecesTable) +
           " (clip_id, pieces) SELECT id, clip_text_pieces(content) FROM clipboard_entries WHERE octet_length(content) "
           "BETWEEN " +
           std::to_string(kLongTextBytes + 1) + " AND " + std::to_string(kLongTextPiecesMaxBytes) +
           " AND content_type <> 'image' ON CONFLICT (clip_id) DO NOTHING"},
      {kClipChangesTable, change_statements(), ""},
  };
  return tables;
}

std::string warning(const SideTable& table, const DbError& error) {
  return "⚠️ Clip table " + std::string(table.name) + " not created, searches run without it: " + error.text();
}

// The table and its triggers in one step: the triggers never exist without it.
DbResult<std::uint64_t> make(PooledConnection& conn, const SideTable& table) {
  DbResult<std::uint64_t> made = std::uint64_t{0};
  for (const auto& sql : table.statements) {
    if (made) made = conn.execute(Query(sql));
  }
  return made;
}

}  // namespace

void create_clip_side_tables_in_schema(PooledConnection& conn) {
  for (const auto& table : side_tables()) {
    if (auto r = conn.execute(Query("SAVEPOINT side_table")); !r) return console::err(warning(table, r.error()));
    if (auto made = make(conn, table); !made) {
      (void)conn.execute(Query("ROLLBACK TO SAVEPOINT side_table"));
      console::err(warning(table, made.error()));
      continue;
    }
    (void)conn.execute(Query("RELEASE SAVEPOINT side_table"));
  }
}

DbResult<bool> ensure_clip_side_tables(PooledConnection& conn) {
  bool any = false;
  for (const auto& table : side_tables()) {
    Query present("SELECT to_regclass($1) IS NOT NULL AS present");
    present.bind("public." + std::string(table.name));
    auto rows = conn.fetch(present);
    if (!rows) return rows.failure();
    if (auto p = rows->empty() ? DbResult<bool>(false) : (*rows)[0].boolean("present"); p && *p) continue;
    console::out("🔎 Making the clip table " + std::string(table.name) + "...");
    auto made = conn.execute(Query("BEGIN"));
    if (made) made = make(conn, table);
    if (made) made = conn.execute(Query("COMMIT"));
    if (!made) {
      (void)conn.execute(Query("ROLLBACK"));
      console::err(warning(table, made.error()));
      return made.failure();
    }
    if (!table.fill.empty()) {
      if (auto filled = conn.execute(Query(table.fill), kFillTimeout); !filled) {
        console::err(warning(table, filled.error()));
        return filled.failure();
      }
    }
    console::out("✅ Clip table " + std::string(table.name) + " ready");
    any = true;
  }
  return any;
}

Query clip_change_query(const std::string& organization_id) {
  Query q("SELECT coalesce((SELECT change FROM " + std::string(kClipChangesTable) +
          " WHERE organization_id = $1), 0)::text || '.' || coalesce((SELECT change FROM " +
          std::string(kClipChangesTable) + " WHERE organization_id = ''), 0)::text AS change");
  q.bind(organization_id);
  return q;
}

}  // namespace korvanta::db
