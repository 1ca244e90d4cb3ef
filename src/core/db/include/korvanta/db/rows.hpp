#pragma once
// Result rows, decoded column by column by name with strict type rules.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/db/error.hpp"
#include "korvanta/util/datetime.hpp"

struct pg_result;

namespace korvanta::db {

class Rows;

class Row {
 public:
  // Text columns accept TEXT, VARCHAR, CHAR and NAME.
  DbResult<std::string> text(std::string_view column) const;
  DbResult<std::optional<std::string>> optional_text(std::string_view column) const;
  DbResult<std::int64_t> int64(std::string_view column) const;    // BIGINT only
  DbResult<bool> boolean(std::string_view column) const;          // BOOLEAN only
  DbResult<UtcDateTime> datetime(std::string_view column) const;  // TIMESTAMPTZ only
  DbResult<std::optional<UtcDateTime>> optional_datetime(std::string_view column) const;
  // The label of a column whose type is the server type of this name (an enum).
  DbResult<std::string> enum_label(std::string_view column, std::string_view type_name) const;

  // The column's type name: upper-case for built-in types, the server's name otherwise.
  DbResult<std::string> type_name(std::string_view column) const;

 private:
  friend class Rows;
  Row(const Rows* rows, int index) : rows_(rows), index_(index) {}
  DbResult<int> column_index(std::string_view column) const;
  bool is_null(int col) const;
  std::string_view raw(int col) const;
  template <class T, class Decode>
  DbResult<std::optional<T>> decode_optional(std::string_view column, std::initializer_list<unsigned> oids,
                                             std::string_view field_type, Decode decode) const;

  const Rows* rows_;
  int index_;
};

class Rows {
 public:
  Rows(std::shared_ptr<pg_result> result, std::vector<std::string> column_type_names);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Row operator[](std::size_t i) const { return Row(this, static_cast<int>(i)); }
  // Rows touched by an INSERT, UPDATE or DELETE.
  std::uint64_t rows_affected() const;
  // The bytes of every value of every row, as received: what a reply made of them starts from.
  std::size_t value_bytes() const;

 private:
  friend class Row;
  std::shared_ptr<pg_result> result_;
  std::vector<std::string> type_names_;
  std::size_t size_ = 0;
};

}  // namespace korvanta::db
