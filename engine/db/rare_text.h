// An optional text that nearly every row leaves out, held behind one pointer: a pass keeps a
// row per node, and an absent std::optional<std::string> would still take 40 bytes in each.
// It reads like the optional it stands for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace engine::db {

class RareText {
 public:
  RareText() = default;
  RareText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  RareText(std::optional<std::string> text) {
    if (text) text_ = std::make_unique<std::string>(std::move(*text));
  }
  RareText(const char* text) : RareText(std::string(text)) {}
  RareText(const RareText& other)
      : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  RareText(RareText&&) noexcept = default;
  RareText& operator=(const RareText& other) {
    text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  RareText& operator=(RareText&&) noexcept = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  std::string& operator*() { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  void reset() { text_.reset(); }
  // The optional it stands for, copied.
  operator std::optional<std::string>() const {
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  friend bool operator==(const RareText& a, const RareText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<std::string> text_;
};

}  // namespace engine::db
