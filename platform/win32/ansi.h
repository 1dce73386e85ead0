// The ANSI code page of the machine (1252, Western European), between the
// A functions' char texts and the UTF-16 that NT keeps.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::u16string ansi_to_utf16(std::string_view s);
// Characters without a place in the code page become '?', as NT's default
// character gives them.
std::string utf16_to_ansi(std::u16string_view s);

}  // namespace win32
