// The one formatter for texts of the message and string tables. Those texts
// are data, so a conversion is never trusted to match its argument: each
// argument carries its kind, and a conversion reads only what it was given
// (a "%s" given a number prints the number; a missing argument prints as 0
// or the empty text; "%n" and the floating-point forms print as written).
#pragma once

#include <initializer_list>
#include <string>

#include "core/kxtypes.h"

struct TextArg {
    TextArg(int v) : number(static_cast<s64>(v)) {}
    TextArg(u32 v) : number(static_cast<s64>(v)) {}
    TextArg(long v) : number(static_cast<s64>(v)) {}
    TextArg(unsigned long v) : number(static_cast<s64>(v)) {}
    TextArg(long long v) : number(static_cast<s64>(v)) {}
    TextArg(unsigned long long v) : number(static_cast<s64>(v)) {}
    TextArg(char v) : number(static_cast<unsigned char>(v)) {}
    TextArg(const char* s) : text(s ? s : ""), isText(true) {}

    s64 number = 0;
    const char* text = nullptr;
    bool isText = false;
};

// Width and precision are capped here, so no text can ask for a huge field.
inline constexpr int TEXT_FIELD_MAX = 512;

// Conversions: d i u x X o c s % with the flags - 0 + blank #, a width and a
// precision (digits only), and the sizes hh h l ll (l and none are 32 bits,
// as the system's ULONG).
std::string kxFormatText(const char* format, std::initializer_list<TextArg> args);
std::string kxFormatText(const char* format, const TextArg* args, std::size_t count);
