// The message text of every engine result code, one table both programs
// carry. A text is a format for up to two 32-bit arguments: format it with
// kxFormatText (model/textformat.h), never as a printf format.
#pragma once

#include <string>

#include "core/kxtypes.h"

inline constexpr int ERROR_CODE_COUNT = 2200;
// The dump leaves out the planner's codes from here on.
inline constexpr int ERROR_DUMP_END = 2100;
inline constexpr const char* ERROR_DUMP_FILE = "c:\\EMSG.txt";

// The code's text; the empty text outside 0 .. ERROR_CODE_COUNT - 1 and for
// codes without a message.
const char* GetErrorString(int code);
// The number of the code's text, 0 (the empty text) outside the index.
u32 ErrorTextIndex(int code);
// Text number n; the empty text outside the table.
const char* ErrorText(u32 n);
u32 ErrorTextCount();
u32 LongestErrorTextLength();

// The lines "%d = %s\n" for codes 0 .. ERROR_DUMP_END - 1 with a text, the
// text exactly as stored.
std::string ErrorStringsDump();
// Writes ErrorStringsDump to the file as a text file (CR LF), replacing it.
// A file that cannot be created gets nothing; that is not reported.
void DumpErrorStrings(const char* path = ERROR_DUMP_FILE);
