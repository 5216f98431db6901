/*
 * Turns a queued operation into its stored JSON text and back. Writing looks up the variant's name
 * by its index and appends the fields to one output string through nested Object writers. Reading
 * goes the other way: it finds the name, turns it into an index and lets the record reader fill
 * the matching struct from its json_declaration. Both directions share kVariantNames, while the
 * member names stand both in the write_fields overloads here and in the declarations, so a change
 * to one needs the same change to the other.
 */
#include "engine/db/op_kind.h"

#include <array>
#include <limits>
#include <string>

#include "engine/db/payload_writer.h"
#include "protocol/json_text/reader.h"
#include "protocol/json_text/readers.h"
#include "protocol/json_text/record.h"

namespace engine {

namespace payload_codecs {

// The first character is checked before the number is read, so that a text, null or an object is
// reported as a wrong type for i64 and not as a malformed number. Failures found after the read
// are given a position through located.
protocol::json_record::Result<std::int64_t> I64::from_text(protocol::json_text::Reader& reader) {
  using protocol::DecodeError;
  using protocol::json_text::Number;
  const int c = reader.peek_after_whitespace();
  if (c != '-' && !(c >= '0' && c <= '9')) {
    return std::unexpected(protocol::json_text::wrong_type_here(reader, "i64"));
  }
  auto number = reader.read_number();
  if (!number) return std::unexpected(std::move(number.error()));
  switch (number->kind) {
    case Number::Kind::Negative:
      return number->negative_value;
    case Number::Kind::Unsigned:
      // Compared as unsigned before the cast, so the result cannot turn negative:
      // 9223372036854775807 passes and 9223372036854775808 is an invalid value.
      if (number->unsigned_value <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number->unsigned_value);
      }
      return std::unexpected(reader.located(DecodeError::invalid_value(number->found(), "i64")));
    // Leaves the switch for the type error below: 1.5 is a number, but not an integer.
    case Number::Kind::Floating:
      break;
  }
  return std::unexpected(reader.located(DecodeError::invalid_type(number->found(), "i64")));
}

}  // namespace payload_codecs

namespace {

using payload_writer::Object;

// Sizes and file ids use the unsigned writer to keep the full 64-bit range; the time needs the
// signed one because it may be negative.
void write_stat(std::string& out, const StatSnap& stat) {
  Object o(out);
  o.unsigned_member("file_id", stat.file_id);
  o.unsigned_member("size", stat.size);
  o.signed_member("mtime_ns", stat.mtime_ns);
  o.finish();
}

void write_fields(std::string& out, const OpKind::CreateFolder& op) {
  Object o(out);
  o.text_member("local_path", op.local_path);
  o.text_member("parent", op.parent.text());
  o.text_member("name", op.name);
  // An absent id is written as an explicit null, unlike the operation member of Trash.
  if (op.dir_file_id) {
    o.unsigned_member("dir_file_id", *op.dir_file_id);
  } else {
    o.null_member("dir_file_id");
  }
  o.finish();
}

void write_fields(std::string& out, const OpKind::Upload& op) {
  Object o(out);
  o.text_member("local_path", op.local_path);
  // key gives back the output string itself, ready for the member's value, so the target's own
  // JSON text is appended in place without being quoted. The stat below is nested the same way.
  o.key("target") += op.target.serialize();
  o.unsigned_member("size", op.size);
  o.text_member("sha256", op.sha256);
  write_stat(o.key("stat"), op.stat);
  if (op.upload_id) {
    o.text_member("upload_id", *op.upload_id);
  } else {
    o.null_member("upload_id");
  }
  o.bool_member("committing", op.committing);
  o.bool_member("direct", op.direct);
  o.finish();
}

void write_fields(std::string& out, const OpKind::Move& op) {
  Object o(out);
  o.text_member("node", op.node.text());
  o.text_member("if_match", op.if_match.text());
  o.text_member("new_parent", op.new_parent.text());
  o.text_member("new_name", op.new_name);
  o.text_member("local_name", op.local_name);
  o.finish();
}

void write_fields(std::string& out, const OpKind::Trash& op) {
  Object o(out);
  o.text_member("node", op.node.text());
  o.text_member("if_match", op.if_match.text());
  // An absent operation is left out, not written as null.
  if (op.operation) o.text_member("operation", *op.operation);
  o.finish();
}

// The variant names in declaration order: the index is the variant's index.
constexpr std::array<std::string_view, 4> kVariantNames = {"CreateFolder", "Upload", "Move",
                                                           "Trash"};

// V's json_declaration decides which members are required, optional or defaulted; the filled
// struct is then wrapped as an OpKind.
template <typename V>
protocol::json_text::Result<OpKind> read_variant(protocol::json_text::Reader& reader) {
  auto fields = protocol::json_text::read_record<V>(reader);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return OpKind(std::move(*fields));
}

constexpr std::string_view kOneVariant = "an object with one variant identifier of OpKind";

// Reads the outer object up to its closing brace and leaves what follows to the caller. The
// variant name must come first, since it decides which struct the value is read into.
protocol::json_text::Result<OpKind> read_op_kind(protocol::json_text::Reader& reader) {
  using protocol::DecodeError;
  using protocol::DecodeErrorKind;
  using protocol::json_text::kEnd;
  const int c = reader.peek_after_whitespace();
  // Tested before the other characters so that an empty text is reported as ending too early, not
  // as a wrong type.
  if (c == kEnd) return std::unexpected(reader.fail_end(DecodeErrorKind::EofWhileParsingValue));
  if (c == '"') {
    // A bare variant name: the fields of a struct variant were expected.
    std::string name;
    if (auto read = reader.read_string(name); !read) return std::unexpected(read.error());
    // A known name such as "Upload" fails for lacking its fields, while "Delete" fails as an
    // unknown variant.
    for (const auto known : kVariantNames) {
      if (name == known) {
        return std::unexpected(reader.located(DecodeError::invalid_type(
            protocol::FoundValue::string(name), "struct variant OpKind::" + name)));
      }
    }
    return std::unexpected(reader.located(DecodeError::unknown_variant(name, kVariantNames)));
  }
  if (c != '{') {
    return std::unexpected(protocol::json_text::wrong_type_here(reader, "variant identifier"));
  }
  // Paired with leave at the end; advance then steps over the brace, which so far was only peeked
  // at.
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  reader.advance();
  auto more = reader.next_member(true);
  if (!more) return std::unexpected(std::move(more.error()));
  // An empty object {} is reported as length 0 where one variant was expected.
  if (!*more) {
    return std::unexpected(
        reader.located(DecodeError::invalid_length(0, std::string(kOneVariant))));
  }
  auto key = reader.read_key();
  if (!key) return std::unexpected(std::move(key.error()));
  int index = -1;
  for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
    // The match is exact, so "trash" is not taken for "Trash".
    if (*key == kVariantNames[i]) index = static_cast<int>(i);
  }
  if (index < 0) {
    return std::unexpected(
        reader.located(DecodeError::unknown_variant(std::string(*key), kVariantNames)));
  }
  if (auto colon = reader.read_colon(); !colon) return std::unexpected(colon.error());
  // The case numbers are positions in kVariantNames; the index is 0 to 3 here, so the default is
  // Trash.
  protocol::json_text::Result<OpKind> op = [&] {
    switch (index) {
      case 0:
        return read_variant<OpKind::CreateFolder>(reader);
      case 1:
        return read_variant<OpKind::Upload>(reader);
      case 2:
        return read_variant<OpKind::Move>(reader);
      default:
        return read_variant<OpKind::Trash>(reader);
    }
  }();
  if (!op) return op;
  more = reader.next_member(false);
  if (!more) return std::unexpected(std::move(more.error()));
  // A second member is refused even when it repeats the same name. Reading stops there, so the
  // reported length is 2 however many follow.
  if (*more) {
    return std::unexpected(
        reader.located(DecodeError::invalid_length(2, std::string(kOneVariant))));
  }
  reader.close();
  reader.leave();
  return op;
}

}  // namespace

std::string OpKind::serialize() const {
  std::string out;
  Object outer(out);
  // The reference points into out, so the fields land between the outer braces. With a Trash held,
  // index 3 gives the name and visit picks the Trash overload.
  std::string& fields = outer.key(kVariantNames[op_.index()]);
  std::visit([&](const auto& op) { write_fields(fields, op); }, op_);
  outer.finish();
  return out;
}

}  // namespace engine

namespace engine::db {

std::expected<OpKind, protocol::DecodeError> parse_op_payload(std::string_view text) {
  protocol::json_text::TextReader reader(text);
  auto op = read_op_kind(reader);
  if (!op) return op;
  // Without this check a complete payload followed by a comma or a second object would be
  // accepted.
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return op;
}

}  // namespace engine::db
