// The keyboard class device read directly: one input record at a time,
// turned into characters with the US keyboard's scan codes.
#include "bootexec/console.h"
#include "core/kxdebug.h"

namespace {

// ReadRecord reads through the synchronous handle. The open flag becomes 1 only after both handles
// have been opened.
nt::HANDLE SyncKbdHandle = nullptr;
nt::HANDLE ASyncKbdHandle = nullptr;
int bKbdOpen = 0;
// Shift and Alt outlive a call: kxNtGetch returns at the press of a letter, before the release of
// a held Shift has been read, and the next call must still know about it.
int bShiftKeyDown = 0;
int bAltKeyDown = 0;

constexpr nt::USHORT kLeftShift = 42;
constexpr nt::USHORT kCtrl = 29;
constexpr nt::USHORT kAlt = 56;
// Compared with the whole Flags field, so a record with the E0 bit (2 or 3) matches neither value.
constexpr nt::USHORT kPressed = 0;
constexpr nt::USHORT kReleased = 1;

struct ScanCode {
    nt::USHORT make;
    char plain;
    char shifted;
};

// 65 keys: digits, letters, Enter, Esc, Backspace, Space, Tab (a blank),
// punctuation, the numeric pad's digits and its * - +.
constexpr ScanCode kScanCodes[] = {
    {0x0B, '0', ')'}, {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},
    {0x06, '5', '%'}, {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('},
    {0x1E, 'a', 'A'}, {0x30, 'b', 'B'}, {0x2E, 'c', 'C'}, {0x20, 'd', 'D'}, {0x12, 'e', 'E'},
    {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'}, {0x17, 'i', 'I'}, {0x24, 'j', 'J'},
    {0x25, 'k', 'K'}, {0x26, 'l', 'L'}, {0x32, 'm', 'M'}, {0x31, 'n', 'N'}, {0x18, 'o', 'O'},
    {0x19, 'p', 'P'}, {0x10, 'q', 'Q'}, {0x13, 'r', 'R'}, {0x1F, 's', 'S'}, {0x14, 't', 'T'},
    {0x16, 'u', 'U'}, {0x2F, 'v', 'V'}, {0x11, 'w', 'W'}, {0x2D, 'x', 'X'}, {0x15, 'y', 'Y'},
    {0x2C, 'z', 'Z'}, {0x1C, 13, 13},     {0x01, 27, 27},     {0x0E, 8, 8},       {0x39, ' ', ' '},
    {0x0F, ' ', ' '}, {0x33, ',', '<'},   {0x34, '.', '>'},   {0x0D, '=', '+'},   {0x2B, '\\', '|'},
    {0x29, '`', '~'}, {0x27, ';', ':'},   {0x28, '\'', '"'},  {0x1A, '[', '{'},   {0x1B, ']', '}'},
    {0x35, '/', '?'}, {0x0C, '-', '_'},   {0x52, '0', '0'},   {0x4F, '1', '1'},   {0x50, '2', '2'},
    {0x51, '3', '3'}, {0x4B, '4', '4'},   {0x4C, '5', '5'},   {0x4D, '6', '6'},   {0x47, '7', '7'},
    {0x48, '8', '8'}, {0x49, '9', '9'},   {0x37, '*', '*'},   {0x4A, '-', '-'},   {0x4E, '+', '+'},
};
static_assert(sizeof kScanCodes / sizeof kScanCodes[0] == 65);

struct AltDigit {
    nt::USHORT make;
    int digit;
};

// Both the top row and the numeric pad can enter the digits of an Alt code.
constexpr AltDigit kAltDigits[] = {
    {0x0B, 0}, {0x02, 1}, {0x03, 2}, {0x04, 3}, {0x05, 4}, {0x06, 5}, {0x07, 6}, {0x08, 7}, {0x09, 8}, {0x0A, 9},
    {0x52, 0}, {0x4F, 1}, {0x50, 2}, {0x51, 3}, {0x4B, 4}, {0x4C, 5}, {0x4D, 6}, {0x47, 7}, {0x48, 8}, {0x49, 9},
};

nt::NTSTATUS OpenOne(nt::HANDLE* h, nt::ACCESS_MASK access, nt::ULONG options) {
    char16_t name[] = u"\\Device\\KeyboardClass0";
    nt::UNICODE_STRING u{};
    // The string structure points into name without copying it, so name must live until
    // NtCreateFile has returned.
    nt::RtlInitUnicodeString(&u, name);
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtCreateFile(h, access, &oa, &io, nullptr, nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_SHARE_READ,
                                       nt::FILE_OPEN, options, nullptr, 0);
    if (nt::NT_SUCCESS(st) && !nt::NT_SUCCESS(io.Status)) st = io.Status;
    return st;
}

// Waits until the keyboard delivers something, because the handle was opened for synchronous I/O.
// The buffer has room for one record, so no second key is taken and lost.
nt::NTSTATUS ReadRecord(nt::KEYBOARD_INPUT_DATA* r) {
    nt::IO_STATUS_BLOCK io{};
    return nt::NtReadFile(SyncKbdHandle, nullptr, nullptr, nullptr, &io, r, sizeof *r, nullptr, nullptr);
}

}  // namespace

// Opening again while open succeeds and changes nothing, so the handles are not overwritten.
nt::NTSTATUS kxNtOpenKeyboard() {
    if (bKbdOpen) return nt::STATUS_SUCCESS;
    // Synchronous I/O requires the SYNCHRONIZE right along with the read right.
    nt::NTSTATUS st = OpenOne(&SyncKbdHandle, nt::GENERIC_READ | nt::SYNCHRONIZE,
                              nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE);
    if (!nt::NT_SUCCESS(st)) return st;
    st = OpenOne(&ASyncKbdHandle, nt::GENERIC_READ, nt::FILE_NON_DIRECTORY_FILE);
    if (!nt::NT_SUCCESS(st)) {
        // Both handles or none: the first is not left behind.
        nt::NtClose(SyncKbdHandle);
        SyncKbdHandle = nullptr;
        return st;
    }
    bKbdOpen = 1;
    return st;
}

// The result is that of closing the second handle, or STATUS_INVALID_HANDLE when it was not open.
// The handles are cleared whatever the result, so a second call closes nothing twice.
nt::NTSTATUS kxNtCloseKeyboard() {
    if (SyncKbdHandle) nt::NtClose(SyncKbdHandle);
    nt::NTSTATUS st = ASyncKbdHandle ? nt::NtClose(ASyncKbdHandle) : nt::STATUS_INVALID_HANDLE;
    SyncKbdHandle = ASyncKbdHandle = nullptr;
    bKbdOpen = 0;
    return st;
}

int kxNtKbdOpen() { return bKbdOpen; }

// Blocks until there is a character, an Alt code or a failure. The result is -1 when the keyboard
// is closed, a read fails or a pressed key has no character.
int kxNtGetch() {
    if (!bKbdOpen) {
        ShowStr("Keyboard not open for reading");
        return -1;
    }
    // Digits of an Alt code gathered so far; they are lost when the call returns.
    int value = 0;
    for (;;) {
        nt::KEYBOARD_INPUT_DATA r{};
        nt::NTSTATUS st = ReadRecord(&r);
        if (!nt::NT_SUCCESS(st)) {
            kxPrintf("Reading the keyboard failed status = 0x%0x\n", static_cast<unsigned>(st));
            return -1;
        }
        if (r.Flags == kPressed) {
            if (r.MakeCode == kLeftShift) {
                bShiftKeyDown = 1;
                continue;
            }
            // Ctrl is skipped without being remembered, so Ctrl with C gives a plain "c".
            if (r.MakeCode == kCtrl) continue;
            if (r.MakeCode == kAlt) {
                bAltKeyDown = 1;
                continue;
            }
            if (bAltKeyDown) {
                const AltDigit* d = nullptr;
                for (const AltDigit& a : kAltDigits)
                    if (a.make == r.MakeCode) d = &a;
                // A key that is no digit ends the Alt code with -1, dropping the digits typed
                // before it.
                if (!d) return -1;
                // Alt held with 6 then 5 gives 6, then 65, which is returned when Alt is released.
                value = value * 10 + d->digit;
                // Held at the maximum after each digit, so a long row of digits cannot keep
                // growing the value.
                if (value > ALT_CODE_MAX) value = ALT_CODE_MAX;
                continue;
            }
            // The cast to unsigned char keeps a character from becoming negative and being taken
            // for the -1 of a failure.
            for (const ScanCode& s : kScanCodes)
                if (s.make == r.MakeCode) return static_cast<unsigned char>(bShiftKeyDown ? s.shifted : s.plain);
            return -1;
        }
        if (r.Flags == kReleased) {
            if (r.MakeCode == kLeftShift) bShiftKeyDown = 0;
            if (r.MakeCode == kAlt) {
                bAltKeyDown = 0;
                // Alt released without digits, or after zeros only, returns nothing and the wait
                // goes on.
                if (value != 0) return value;
            }
        }
        // Keys with the E0 prefix (arrows, the right Ctrl and Alt, the pad's
        // Enter and divide) give nothing.
    }
}

int kxGetch() { return kxNtGetch(); }

// Takes raw records and not characters, so keys that kxNtGetch ignores, such as the arrows or
// Ctrl, count too.
void ntGetAnyKey() {
    if (!bKbdOpen) {
        ShowStr("Keyboard not open for reading");
        return;
    }
    for (;;) {
        nt::KEYBOARD_INPUT_DATA r{};
        nt::NTSTATUS st = ReadRecord(&r);
        if (!nt::NT_SUCCESS(st)) {
            dprintf("Reading the keyboard failed status = 0x%0x\n", static_cast<unsigned>(st));
            return;
        }
        // Waits for a release, plain (1) or with the E0 prefix (3). Returning at the press would
        // leave the release of that key to be read by the next call.
        if (r.Flags == 1 || r.Flags == 3) return;
    }
}
