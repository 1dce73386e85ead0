/*
 * Stands in for a user interface where nobody is asked anything: questions are answered OK at
 * once, and errors are stored in a fixed array until ShowErrors prints them in the order they
 * came. Text lookups share one buffer, so a returned pointer holds only until the next lookup, and
 * callers that need two texts must copy the first.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bootexec/bttybridge.h"
#include "bootexec/console.h"
#include "bttyerrors.h"
#include "bttystrings.h"
#include "model/errortable.h"
#include "model/textformat.h"

namespace {

// The two parts of ShowError are each formatted into a buffer of this size.
constexpr std::size_t kShowErrorPart = 500;

// Covers the general error table as well as both local tables, so the buffer sized from it can
// hold whichever text a lookup picks.
u32 LongestText() {
    std::size_t m = LongestErrorTextLength();
    for (std::size_t i = 0; i < bttyerrors::kOverrideCount; ++i)
        m = std::max(m, std::strlen(bttyerrors::kOverrides[i].text));
    for (std::size_t i = 0; i < bttystrings::kEntryCount; ++i)
        m = std::max(m, std::strlen(bttystrings::kEntries[i].text));
    return static_cast<u32>(m);
}

// Keeps at most 499 characters, as a 500-byte buffer with its terminator would.
std::string Cut(std::string s) {
    if (s.size() >= kShowErrorPart) s.resize(kShowErrorPart - 1);
    return s;
}

// The string of a severity's word; an unknown severity is an error.
int SeverityWordId(u32 severity) {
    switch (severity) {
        case 32: return 397;   // "Info"
        case 64: return 398;   // "Warning"
        case 128: return 395;  // "Critical"
        default: return 396;   // "Error"
    }
}

}  // namespace

BTTY_UIBRIDGE::BTTY_UIBRIDGE(PREFERENCES* prefs) : UIBRIDGE(prefs) {
    u32 length = LongestText() + 500;
    // A failed allocation is no error here: lookups then return an empty string.
    formatBuffer_ = new (std::nothrow) char[length];
    if (formatBuffer_) {
        formatBufferLength_ = length;
        formatBuffer_[0] = '\0';
    }
}

BTTY_UIBRIDGE::~BTTY_UIBRIDGE() {
    delete[] formatBuffer_;
}

// Copies the text and cuts it to fit. It must not be given the buffer itself, because memcpy does
// not allow overlap.
const char* BTTY_UIBRIDGE::Buffered(const char* text) {
    if (!formatBuffer_) return "";
    std::size_t n = std::min<std::size_t>(std::strlen(text), formatBufferLength_ - 1);
    std::memcpy(formatBuffer_, text, n);
    formatBuffer_[n] = '\0';
    return formatBuffer_;
}

const char* BTTY_UIBRIDGE::GetString(int id) {
    return Buffered(BttyStringText(id));
}

const char* BTTY_UIBRIDGE::GetErrorString(int code) {
    return Buffered(BttyErrorText(code));
}

int BTTY_UIBRIDGE::MessageBox(u32, u32, u32) {
    return UI_ANSWER_OK;
}

int BTTY_UIBRIDGE::OKCancel(u32, u32, u32) {
    return UI_ANSWER_OK;
}

int BTTY_UIBRIDGE::YesNo(u32, u32, int, u32) {
    return UI_ANSWER_OK;
}

int BTTY_UIBRIDGE::InitProgress(CIBASE*) {
    return 0;
}

// Nothing appears on the screen yet; the error waits for ShowErrors.
int BTTY_UIBRIDGE::DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) {
    return SaveErrors(code, severity, argCount, arg1, arg2);
}

int BTTY_UIBRIDGE::GetFixOption(int, u32, int, u32, u32, u32*, u32, u32*) {
    return UI_FIX_NONE;
}

void BTTY_UIBRIDGE::DisplayFixedStatus(int, int) {}

int BTTY_UIBRIDGE::SaveErrors(int code, u32 severity, int argCount, u32 arg1, u32 arg2) {
    // Once the array is full, later errors are dropped and the caller still gets 0, so the
    // earliest ones survive.
    if (savedCount_ >= BTTY_MAX_SAVED_ERRORS) return 0;
    // The argument count is clamped to the two values stored, so 5 becomes 2 and -1 becomes 0.
    saved_[savedCount_++] = BTTY_SAVED_ERROR{code, severity, std::clamp(argCount, 0, 2), arg1, arg2};
    return 0;
}

const BTTY_SAVED_ERROR* BTTY_UIBRIDGE::GetSavedError(int index) const {
    if (index < 0 || index >= savedCount_) return nullptr;
    return &saved_[index];
}

int BTTY_UIBRIDGE::ShowError(int code) {
    // The formatted head is a copy, which the error lookup on the next line cannot overwrite.
    std::string head = Cut(kxFormatText(GetString(BTS_ERROR_NUMBER), {static_cast<u32>(code)}));
    std::string text = Cut(" " + std::string(GetErrorString(code)));
    kxPrintf("\n%s\n\n", (head + text).c_str());
    return 0;
}

// Prints the stored errors without clearing them, so a second call shows them again.
int BTTY_UIBRIDGE::ShowErrors() {
    for (int i = 0; i < savedCount_; ++i) {
        const BTTY_SAVED_ERROR& e = saved_[i];
        // Copied into a string because the error text fetched below reuses the same buffer.
        std::string word = std::string(GetString(SeverityWordId(e.severity))) + " ";
        std::string code = std::to_string(e.code) + ": ";
        const char* text = GetErrorString(e.code);
        std::string message;
        if (e.argCount == 1) message = kxFormatText(text, {e.arg1});
        else if (e.argCount == 2) message = kxFormatText(text, {e.arg1, e.arg2});
        else message = text;
        ShowStr(("\n\n" + word + code + message).c_str());
    }
    ShowStr("\n\n");
    return 0;
}
