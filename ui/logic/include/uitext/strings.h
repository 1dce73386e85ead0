// The windowed program's numbered texts. The table is plain data: the
// start-up checks read it before any window exists.
#pragma once

#include <string>
#include <vector>

inline constexpr int STRING_COUNT = 1476;

// The text of the id; the empty text outside 0 .. STRING_COUNT - 1 and for
// ids without an entry.
const char* GetStringText(int id);
std::string GetString(int id);
// The form base's copy of a zero-terminated text.
std::string MakeString(const char* text);

// How many arguments after the program name ask for the error-message dump
// ("/EMSG", case ignored; each one asks once).
int CountDumpSwitches(const std::vector<std::string>& args);
