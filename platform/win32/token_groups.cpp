/*
 * Answers a query for a token's groups, built from the machine's configuration. The size is worked
 * out first and reported, and then the entries and the SIDs they point to are laid out in the
 * caller's one buffer.
 */
#include "state.h"
#include "win32/security.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct Group {
    std::vector<DWORD> sub;
    BYTE authority;
};

// Eight fixed bytes and four per sub-authority: 12 bytes for {0}, 16 for {32, 545}.
std::size_t sid_size(const Group& g) { return 8 + 4 * g.sub.size(); }

}  // namespace

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD size, DWORD* returned) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(token);
    if (!o || o->kind != win32::Object::Kind::token) return win32::fail(ERROR_INVALID_HANDLE);
    if (!(o->access & TOKEN_QUERY)) return win32::fail(ERROR_ACCESS_DENIED);
    if (kind != TokenGroups || !returned) return win32::fail(ERROR_INVALID_PARAMETER);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;

    std::vector<Group> groups = {{{0}, 1}, {{32, 545}, 5}};  // Everyone, Users
    // The administrators group, present on machines whose user is an administrator.
    if (m->config().system.admin) groups.push_back({{32, 544}, 5});
    const std::size_t head = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    std::size_t need = head;
    for (const Group& g : groups) need += sid_size(g);
    *returned = static_cast<DWORD>(need);
    // *returned is already set, so a first call with a null buffer serves to ask for the size.
    if (!buffer || size < need) return win32::fail(ERROR_INSUFFICIENT_BUFFER);

    auto* out = static_cast<std::uint8_t*>(buffer);
    auto* tg = static_cast<TOKEN_GROUPS*>(buffer);
    tg->GroupCount = static_cast<DWORD>(groups.size());
    auto* entries = reinterpret_cast<SID_AND_ATTRIBUTES*>(out + offsetof(TOKEN_GROUPS, Groups));
    // SIDs start right after the entry array and follow one another without gaps.
    std::size_t at = head;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::uint8_t* sid = out + at;
        sid[0] = 1;
        sid[1] = static_cast<BYTE>(groups[i].sub.size());
        std::memset(sid + 2, 0, 6);
        // The authority is a six-byte big-endian number, so a small value sits in its last byte.
        sid[7] = groups[i].authority;
        std::memcpy(sid + 8, groups[i].sub.data(), 4 * groups[i].sub.size());
        // Points into the caller's buffer, which must stay in place while the entries are used.
        entries[i].Sid = sid;
        entries[i].Attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        at += sid_size(groups[i]);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
