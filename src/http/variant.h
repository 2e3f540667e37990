// The tagged value that the request object's indexed options hold and return.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

struct Variant {
  enum class Kind { kEmpty, kInteger, kText, kBytes };

  Kind kind = Kind::kEmpty;
  int32_t integer = 0;
  std::string data;  // the text or the bytes

  static Variant Integer(int32_t value) { return {Kind::kInteger, value, {}}; }
  static Variant Text(std::string_view text) { return {Kind::kText, 0, std::string(text)}; }
  static Variant Bytes(std::string_view bytes) { return {Kind::kBytes, 0, std::string(bytes)}; }

  bool empty() const { return kind == Kind::kEmpty; }
  friend bool operator==(const Variant&, const Variant&) = default;
};

}  // namespace qp
