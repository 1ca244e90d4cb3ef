/*
 * Maps built-in PostgreSQL type OIDs to display names and converts 32-bit and 64-bit integers to
 * and from big-endian bytes, the order that PostgreSQL's binary format uses.
 */
#include "pg_types.hpp"

namespace korvanta::db::pg {

std::string_view builtin_type_name(unsigned int oid) {
  switch (oid) {
    case BOOL:
      return "BOOL";
    case BYTEA:
      return "BYTEA";
    case NAME:
      return "NAME";
    case INT8:
      return "INT8";
    case INT2:
      return "INT2";
    case INT4:
      return "INT4";
    case TEXT:
      return "TEXT";
    case OID:
      return "OID";
    case JSON:
      return "JSON";
    case FLOAT4:
      return "FLOAT4";
    case FLOAT8:
      return "FLOAT8";
    case BPCHAR:
      // The name shown is the SQL one, so it differs from the constant here.
      return "CHAR";
    case VARCHAR:
      return "VARCHAR";
    case DATE:
      return "DATE";
    case TIMESTAMP:
      return "TIMESTAMP";
    case TIMESTAMPTZ:
      return "TIMESTAMPTZ";
    case INTERVAL:
      return "INTERVAL";
    case NUMERIC:
      return "NUMERIC";
    case UUID:
      return "UUID";
    case JSONB:
      return "JSONB";
    default:
      return {};
  }
}

// Appends to out without clearing it, highest byte first: 258 adds six zero bytes, then 01 and 02.
void put_be64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
}
void put_be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
}
// The caller must supply eight readable bytes. Without the unsigned cast, a byte such as 0xFF
// could be sign-extended and overwrite the higher bits.
std::uint64_t get_be64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint32_t get_be32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace korvanta::db::pg
