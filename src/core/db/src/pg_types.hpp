#pragma once
// Built-in PostgreSQL type OIDs and names, and binary encodings we use.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvanta::db::pg {

inline constexpr unsigned int BOOL = 16;
inline constexpr unsigned int BYTEA = 17;
inline constexpr unsigned int NAME = 19;
inline constexpr unsigned int INT8 = 20;
inline constexpr unsigned int INT2 = 21;
inline constexpr unsigned int INT4 = 23;
inline constexpr unsigned int TEXT = 25;
inline constexpr unsigned int OID = 26;
inline constexpr unsigned int JSON = 114;
inline constexpr unsigned int FLOAT4 = 700;
inline constexpr unsigned int FLOAT8 = 701;
inline constexpr unsigned int BPCHAR = 1042;
inline constexpr unsigned int VARCHAR = 1043;
inline constexpr unsigned int DATE = 1082;
inline constexpr unsigned int TIMESTAMP = 1114;
inline constexpr unsigned int TIMESTAMPTZ = 1184;
inline constexpr unsigned int INTERVAL = 1186;
inline constexpr unsigned int NUMERIC = 1700;
inline constexpr unsigned int UUID = 2950;
inline constexpr unsigned int JSONB = 3802;

// Upper-case display name of a built-in type, or empty when not built in.
std::string_view builtin_type_name(unsigned int oid);

// Microseconds between 1970-01-01 and PostgreSQL's epoch 2000-01-01.
inline constexpr std::int64_t PG_EPOCH_UNIX_MICROS = 946'684'800'000'000LL;

void put_be64(std::string& out, std::uint64_t v);
void put_be32(std::string& out, std::uint32_t v);
std::uint64_t get_be64(const char* p);
std::uint32_t get_be32(const char* p);

}  // namespace korvanta::db::pg
