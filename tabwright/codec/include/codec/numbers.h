// Reading numbers typed into the editor's fields. Blanks around the digits
// are allowed; anything else that is not a digit makes the text no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace codec {

// Decimal; nullopt when not a number or beyond 64 bits.
std::optional<std::uint64_t> ParseDecimal(const std::string& text);
// Hexadecimal without prefix; nullopt when not a number or beyond 64 bits.
std::optional<std::uint64_t> ParseHex(const std::string& text);
// Hexadecimal of any length, keeping its low 64 bits (a type typed as 1FF is 0xFF).
std::optional<std::uint64_t> ParseHexLow(const std::string& text);

// printf into a string; every format the editor uses is a literal of ours.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace codec
