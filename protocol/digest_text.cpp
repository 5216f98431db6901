#include "protocol/digest_text.h"

#include <cstring>
#include <ostream>
#include <utility>

#include "platform/encoding/hex.h"

namespace protocol {
namespace {

constexpr std::size_t kPackedChars = 64;

// The value of each character as a lower-case hex digit, 0xFF for any other character (upper
// case included: that text is not the protocol's form and is kept as it is). A table rather
// than comparisons: digits and letters come in no order a branch could learn.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) values['a' + c] = static_cast<std::uint8_t>(10 + c);
  return values;
}();

// The 32 bytes of a text in the packed form; false for any other text.
bool pack(std::string_view text, std::array<std::uint8_t, 32>& bytes) {
  if (text.size() != kPackedChars) return false;
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t high = kHexValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t low = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    invalid |= (high | low) & 0xF0;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  return invalid == 0;
}

}  // namespace

DigestText::DigestText(std::string_view text) {
  if (text.empty()) return;
  if (pack(text, bytes_)) {
    form_ = Form::Packed;
    return;
  }
  other_ = new std::string(text);
  form_ = Form::Other;
}

DigestText::DigestText(const DigestText& other) { copy_from(other); }

DigestText::DigestText(DigestText&& other) noexcept { take_from(other); }

DigestText& DigestText::operator=(const DigestText& other) {
  if (this != &other) {
    release();
    copy_from(other);
  }
  return *this;
}

DigestText& DigestText::operator=(DigestText&& other) noexcept {
  if (this != &other) {
    release();
    take_from(other);
  }
  return *this;
}

DigestText::~DigestText() { release(); }

void DigestText::release() {
  if (form_ == Form::Other) delete other_;
  form_ = Form::Empty;
}

void DigestText::copy_from(const DigestText& other) {
  // The form is set only once the text is held: a failed allocation leaves this empty, never
  // naming a text it does not own.
  if (other.form_ == Form::Other) {
    other_ = new std::string(*other.other_);
  } else if (other.form_ == Form::Packed) {
    bytes_ = other.bytes_;
  }
  form_ = other.form_;
}

void DigestText::take_from(DigestText& other) noexcept {
  form_ = other.form_;
  if (form_ == Form::Other) {
    other_ = std::exchange(other.other_, nullptr);
    other.form_ = Form::Empty;
  } else if (form_ == Form::Packed) {
    bytes_ = other.bytes_;
  }
}

std::string DigestText::text() const {
  switch (form_) {
    case Form::Empty:
      return {};
    case Form::Other:
      return *other_;
    case Form::Packed:
      break;
  }
  return platform::hex_lower(bytes_);
}

void DigestText::append_to(std::string& out) const {
  if (form_ == Form::Other) {
    out += *other_;
  } else if (form_ == Form::Packed) {
    out += platform::hex_lower(bytes_);
  }
}

bool DigestText::equals(const DigestText& other) const {
  if (form_ != other.form_) return false;
  switch (form_) {
    case Form::Empty:
      return true;
    case Form::Packed:
      return std::memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
    case Form::Other:
      return std::string_view(*other_) == std::string_view(*other.other_);
  }
  return false;
}

bool DigestText::equals_text(std::string_view text) const {
  switch (form_) {
    case Form::Empty:
      return text.empty();
    case Form::Other:
      return std::string_view(*other_) == text;
    case Form::Packed:
      break;
  }
  std::array<std::uint8_t, 32> bytes;
  return pack(text, bytes) && std::memcmp(bytes.data(), bytes_.data(), bytes.size()) == 0;
}

std::ostream& DigestText::print(std::ostream& out) const { return out << text(); }

}  // namespace protocol
