/*
 * Decides whether the program may start, by putting questions to StartupQuestions in a fixed
 * order. The first answer that rules out a start ends the questioning, so later questions can rely
 * on the earlier ones having passed. More than one session only adds a warning to the decision.
 */
#include "uilogic/startup.h"

#include "engine/ntlayer.h"
#include "model/textformat.h"
#include "uitext/strings.h"

namespace {

constexpr int kWin9x = 1095, kNotServer = 1091, kNotAdmin = 1096, kDiskAdmin = 1081, kUsers = 1082;
constexpr int kCaption9x = 1086, kCaptionServer = 1085, kCaptionAdmin = 1084, kCaptionInfo = 425;
constexpr u32 kWin9xMask = 0xFF00;

StartupDecision Refuse(int text, int caption) { return {StartupOutcome::refuse, GetString(text), GetString(caption)}; }

}  // namespace

StartupDecision DecideStartup(StartupQuestions& q) {
    const u32 version = q.VersionMask();
    if (version & kWin9xMask) return Refuse(kWin9x, kCaption9x);
    if (!q.IsServer() || !(version & OS_NT4)) return Refuse(kNotServer, kCaptionServer);
    if (!q.IsAdmin()) return Refuse(kNotAdmin, kCaptionAdmin);
    // Asked before Disk Administrator, so a second start brings up the running instance without
    // any message.
    if (q.OtherInstance()) return {StartupOutcome::raiseOther, {}, {}};
    if (q.DiskAdministratorOpen()) return Refuse(kDiskAdmin, kCaption9x);
    const std::string sp = q.ServicePack();
    // The whole text is compared, so "Service Pack 4" matches none of these and goes on.
    if (sp == "Service Pack 1" || sp == "Service Pack 2" || sp == "Service Pack 3")
        return {StartupOutcome::refuse, "Ardentix NT can only be run on Windows NT 4.0 Service Pack 4 and above.",
                GetString(kCaption9x)};
    StartupDecision d;
    if (u32 users = q.Sessions(); users > 1) {
        // The count goes in as text: the message has "%s" in its place.
        d.text = kxFormatText(GetStringText(kUsers), {std::to_string(users).c_str()});
        d.caption = GetString(kCaptionInfo);
        d.warning = true;
    }
    return d;
}
