// The texts of the windowed bridge: operation banners, error and fix
// messages, the result line of a finished batch.
#pragma once

#include <string>

#include "core/kxtypes.h"
#include "core/opstatus.h"

std::string GetFSTypeString(u8 code);
std::string GetLogPriString(u32 kind);

struct Banner {
    std::string heading;
    std::string description;  // empty for the end of the batch
};
Banner OperationBanner(const current_op_tag& op);

// A message text with 0, 1 or 2 arguments.
std::string FormatErrorMessage(int code, int argCount, u32 arg1, u32 arg2);
// "Error #N" and the message on the next line.
std::string ErrorBoxText(int code, int argCount, u32 arg1, u32 arg2);
// The question whether to fix a finding.
std::string FixQuestionText(int code, int argCount, u32 arg1, u32 arg2);
// The line under the bars when a batch finished; bytes freed by a cluster
// change replace the success line.
std::string FinishedLine(bool reportFreed, u64 freedBytes);
std::string GroupedNumber(u64 value, char thousands = ',');
