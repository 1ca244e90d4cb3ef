/*
 * Reads one flat JSON object against a table of expected fields, without building a document tree.
 * The parser calls StructSax for each token: key() selects a field, the following value fills or
 * rejects it, and finish() checks for missing fields. A callback that returns false stops the
 * parse, so the first error is the one reported. Unknown members and the contents of skipped ones
 * are parsed for syntax but not stored.
 */
#include "korvanta/auth/json_struct_reader.hpp"

#include <nlohmann/json.hpp>

#include "korvanta/util/json_errors.hpp"

namespace korvanta::auth {
namespace {

using json = nlohmann::json;
namespace errors = korvanta::json;

std::string expectation(FieldKind kind) {
  switch (kind) {
    case FieldKind::required_u64:
      return "u64";
    case FieldKind::required_variant:
      return "variant identifier";
    default:
      return "a string";
  }
}

// Two names give "`a` or `b`"; three give "`a`, `b`, `c`".
std::string quote_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() && names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Drops nlohmann's "[json.exception.parse_error.101] " tag.
std::string reader_text(const json::exception& ex) {
  std::string_view what = ex.what();
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// The state is a nesting depth and the field awaiting its value. Fields are matched at depth 1
// only, and current_ is cleared once a value is taken, so nested content cannot fill a field.
class StructSax {
 public:
  StructSax(std::string_view expected, std::span<const FieldSpec> fields)
      : expected_(expected), fields_(fields), values_(fields.size()) {}

  bool null() { return scalar("null", Scalar::null); }
  bool boolean(bool v) { return scalar(errors::unexpected_boolean(v), Scalar::other); }
  // The parser reports negative integers here and the others through number_unsigned, so a u64
  // field gets a value error: the type fits but the range does not.
  bool number_integer(json::number_integer_t v) {
    if (depth_ == 1 && current_ && fields_[*current_].kind == FieldKind::required_u64) {
      return fail_with(errors::value_error(errors::unexpected_integer(std::int64_t{v}), "u64"));
    }
    return scalar(errors::unexpected_integer(std::int64_t{v}), Scalar::other);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (depth_ == 1 && current_ && fields_[*current_].kind == FieldKind::required_u64) {
      values_[*current_].number = v;
      current_.reset();
      return true;
    }
    return scalar(errors::unexpected_integer(std::uint64_t{v}), Scalar::other);
  }
  // An integer too large for 64 bits also arrives here as a float, so a u64 field refuses it with
  // a type error instead of wrapping.
  bool number_float(json::number_float_t v, const std::string& /*text*/) {
    return scalar(errors::unexpected_float(v), Scalar::other);
  }
  bool string(std::string& v) {
    if (depth_ == 1 && current_) {
      const FieldSpec& spec = fields_[*current_];
      switch (spec.kind) {
        case FieldKind::required_string:
        case FieldKind::optional_string:
          values_[*current_].text = v;
          current_.reset();
          return true;
        case FieldKind::required_variant:
          for (const auto name : spec.variants) {
            if (name == v) {
              values_[*current_].text = v;
              current_.reset();
              return true;
            }
          }
          // Variant names are compared exactly, case included.
          return fail_with("unknown variant `" + v + "`, expected one of " + quote_list(spec.variants));
        // A string for a u64 or skipped field goes on to scalar(), which rejects the first and
        // drops the second.
        default:
          break;
      }
    }
    return scalar(errors::unexpected_string(v), Scalar::other);
  }
  bool binary(json::binary_t& /*v*/) { return scalar("byte array", Scalar::other); }

  bool start_object(std::size_t /*size*/) { return open("map"); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open("sequence"); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (depth_ != 1) return true;
    // Clearing first means that an unknown key leaves no field selected, and its value is then
    // ignored.
    current_.reset();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name != k) continue;
      if (values_[i].present) return fail_with("duplicate field `" + k + "`");
      // Set at the key, before the value is seen, so a repeat is refused even if the first value
      // was null or skipped.
      values_[i].present = true;
      current_ = i;
      break;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const json::exception& ex) {
    error_ = reader_text(ex);
    return false;
  }

  // Call once, after the parse, because it moves the values out. Missing fields are reported in
  // table order: `{}` names the first required one.
  Result<std::vector<FieldValue>> finish(bool parsed) {
    if (!parsed || error_) return fail(error_.value_or("unreadable JSON"));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const auto kind = fields_[i].kind;
      const bool required =
          kind == FieldKind::required_string || kind == FieldKind::required_u64 || kind == FieldKind::required_variant;
      if (required && !values_[i].present) return fail("missing field `" + std::string(fields_[i].name) + "`");
    }
    return std::move(values_);
  }

 private:
  enum class Scalar { null, other };

  bool fail_with(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool scalar(const std::string& unexpected, Scalar what) {
    // A bare value such as `5` at the top level is not the expected object.
    if (depth_ == 0) return fail_with(errors::type_error(unexpected, expected_));
    if (depth_ != 1 || !current_) return true;
    const FieldSpec& spec = fields_[*current_];
    // Null counts as absent for an optional string, while a required field reports it as a type
    // error.
    if (spec.kind == FieldKind::skipped || (spec.kind == FieldKind::optional_string && what == Scalar::null)) {
      current_.reset();
      return true;
    }
    return fail_with(errors::type_error(unexpected, expectation(spec.kind)));
  }

  bool open(std::string_view unexpected) {
    if (depth_ == 0) {
      if (unexpected != "map") {
        return fail_with(errors::type_error(unexpected, expected_));
      }
      depth_ = 1;
      return true;
    }
    // A container is accepted for a skipped field only. With {"jwk":{"kid":"x"}} the depth becomes
    // 2, so the inner "kid" matches nothing, and close() returns to 1 for the next member.
    if (depth_ == 1 && current_) {
      if (fields_[*current_].kind != FieldKind::skipped) {
        return fail_with(errors::type_error(unexpected, expectation(fields_[*current_].kind)));
      }
      current_.reset();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::string_view expected_;
  std::span<const FieldSpec> fields_;
  std::vector<FieldValue> values_;
  std::size_t depth_ = 0;
  std::optional<std::size_t> current_;
  std::optional<std::string> error_;
};

}  // namespace

Result<std::vector<FieldValue>> read_json_struct(std::string_view text, std::string_view expected,
                                                 std::span<const FieldSpec> fields) {
  StructSax sax(expected, fields);
  bool parsed = false;
  try {
    // The last argument makes the parser refuse anything but white space after the object.
    parsed = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  } catch (const json::exception& ex) {
    return fail(reader_text(ex));
  }
  return sax.finish(parsed);
}

}  // namespace korvanta::auth
