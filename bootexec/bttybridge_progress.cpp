/*
 * Draws the engine's progress reports as one screen line that is rewritten in place, with a step
 * label, its percentage and the total. Progress picks what to follow, has PrintProgressLine draw
 * it, and then moves curProgField_ on for the next report. lastSubStr_ remembers the label on
 * screen and lineOpen_ whether that line may still be overwritten, so the result of a report
 * depends on those before it.
 */
#include <cstring>

#include "bootexec/bttybridge.h"
#include "bootexec/console.h"

namespace {

constexpr int kEntireProcess = 295;        // "Entire Process:"
constexpr int kCompleted = 677;            // "      The operation completed successfully."
// Values of curProgField_. The values 1 to 4 have no name here: they are the record's level being
// followed, counted from one.
constexpr u8 kFieldNone = 0;
constexpr u8 kFieldStepDone = 50;
constexpr u8 kFieldTotalRunning = 100;
constexpr u8 kFieldTotalStart = 105;

void CopyText(char* to, std::size_t size, const char* from) {
    std::size_t n = std::strlen(from);
    if (n >= size) n = size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

void BTTY_UIBRIDGE::PrintProgressLine(bool newLine, u32 stepPercent, u32 total) {
    char label[256];
    CopyText(label, sizeof label, GetString(kEntireProcess));
    // Whatever was shown since (a banner, a message) is never written over.
    newLine = newLine || !lineOpen_;
    if (curProgField_ >= 1 && curProgField_ < kFieldTotalRunning)
        kxPrintf(newLine ? "\n%s: %u%c %s %u%c" : "\r%s: %u%c %s %u%c", lastSubStr_, stepPercent, '%', label, total,
                 '%');
    else if (curProgField_ == kFieldTotalStart)
        kxPrintf("\n%s %u%c", label, total, '%');
    else if (curProgField_ == kFieldTotalRunning)
        kxPrintf(newLine ? "\n%s %u%c" : "\r%s %u%c", label, total, '%');
    else
        return;
    lineOpen_ = true;
}

void BTTY_UIBRIDGE::EndProgressLine() { lineOpen_ = false; }

int BTTY_UIBRIDGE::Progress(progress_info_tag* record, u32 status) {
    if (!record) return 0;
    const u32 total = record->overall;
    bool anyLabel = false;
    // The record is packed: read its ids by value.
    for (int n = 0; n < 4; ++n) anyLabel = anyLabel || record->levelText[n] != 0;
    // With no line being followed, a total of 100 is ignored, so a repeated final report does not
    // print the completion text twice.
    if ((total == 0 && !anyLabel) || (curProgField_ == kFieldNone && total == 100)) return 0;

    if (curProgField_ == kFieldNone || curProgField_ == kFieldTotalRunning) {
        u8 choice = kFieldTotalStart;
        // The first labelled level below 100 wins: with level 1 at 100 and level 2 at 30, level 2
        // is followed.
        for (u8 n = 1; n <= 4; ++n) {
            if (record->levelText[n - 1] != 0 && record->levelPercent[n - 1] < 100) {
                choice = n;
                break;
            }
        }
        // A running total-only line goes on as it is until a step appears.
        if (!(curProgField_ == kFieldTotalRunning && choice == kFieldTotalStart)) curProgField_ = choice;
    }

    if (status & UI_PROGRESS_REDRAW) {
        bool newLine = false;
        bool stepDone = false;
        u32 stepPercent = 0;
        if (curProgField_ >= 1 && curProgField_ <= 4) {
            const int n = curProgField_ - 1;
            // A label that has gone counts as finished too. The step is drawn once more at 100
            // under its old label, still held in lastSubStr_.
            if (record->levelText[n] == 0 || record->levelPercent[n] >= 100) {
                curProgField_ = kFieldStepDone;
                stepPercent = 100;
                stepDone = true;
            } else {
                stepPercent = record->levelPercent[n];
                const char* text = GetString(BttyLabelId(record->levelText[n]));
                if (std::strcmp(text, lastSubStr_) != 0) {
                    CopyText(lastSubStr_, sizeof lastSubStr_, text);
                    newLine = true;
                }
            }
        }
        PrintProgressLine(newLine, stepPercent, total);
        if (curProgField_ == kFieldTotalStart) curProgField_ = kFieldTotalRunning;
        // The blank matches no step label, so the next step starts a new line even if it has the
        // same name.
        if (stepDone) CopyText(lastSubStr_, sizeof lastSubStr_, " ");
        if (curProgField_ == kFieldStepDone) curProgField_ = kFieldNone;
    }

    if (total == 100) {
        lineOpen_ = false;
        ShowStr("\n");
        ShowStr("\n");
        ShowStr(GetString(kCompleted));
        ShowStr("\n");
        curProgField_ = kFieldNone;
        CopyText(lastSubStr_, sizeof lastSubStr_, " ");
    }
    return 0;
}
