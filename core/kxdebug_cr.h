// Carriage-return insertion for the debug file, kept apart so its bounds can
// be tested without a file.
#pragma once

#include <cstddef>

// Copies text[0..len) into out, putting '\r' before every '\n' that does not
// already follow one; prev is the character before text[0] ('\0' at the
// start). Stops before out would overflow, keeping room for a final '\0'.
// Returns the input bytes consumed; *written receives the bytes put.
std::size_t kxInsertCarriageReturns(const char* text, std::size_t len, char prev, char* out,
                                    std::size_t outSize, std::size_t* written);
