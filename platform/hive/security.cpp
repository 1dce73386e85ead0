// The descriptor new hives carry: owner Administrators, group SYSTEM, and a
// DACL that containers inherit: Everyone read, Administrators and SYSTEM full.
#include "key.h"

namespace hive::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, so every number comes out little-endian: 0x20019 is stored as 19 00 02
// 00.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// Eight fixed bytes, then four per sub-authority, so admins takes 8 + 2 * 4 = 16. The authority is
// a six-byte big-endian number of which only the last byte is set here.
Bytes sid(std::uint8_t authority, std::initializer_list<std::uint32_t> subs) {
    Bytes b{1, static_cast<std::uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
    for (auto s : subs) put32(b, s);
    return b;
}

constexpr std::uint32_t key_read = 0x20019;
constexpr std::uint32_t key_all_access = 0xF003F;
constexpr std::uint8_t access_allowed = 0;
constexpr std::uint8_t container_inherit = 0x02;
constexpr std::uint16_t self_relative = 0x8000;
constexpr std::uint16_t dacl_present = 0x0004;

// The size counts the 8 bytes of type, flags, size and mask as well as the SID: Everyone's 12-byte
// SID gives 20.
Bytes ace(std::uint32_t mask, const Bytes& who) {
    Bytes b{access_allowed, container_inherit};
    put16(b, static_cast<std::uint16_t>(8 + who.size()));
    put32(b, mask);
    b.insert(b.end(), who.begin(), who.end());
    return b;
}

Bytes build() {
    Bytes everyone = sid(1, {0});
    Bytes admins = sid(5, {32, 544});
    Bytes system = sid(5, {18});
    Bytes aces;
    for (const Bytes& a : {ace(key_read, everyone), ace(key_all_access, admins), ace(key_all_access, system)})
        aces.insert(aces.end(), a.begin(), a.end());
    Bytes acl{2, 0};
    put16(acl, static_cast<std::uint16_t>(8 + aces.size()));
    // Must match the number of ACEs in the loop above.
    put16(acl, 3);
    put16(acl, 0);
    acl.insert(acl.end(), aces.begin(), aces.end());

    const std::uint32_t header = 20;
    // Offsets count from the start of the descriptor and must follow the order of the inserts
    // below. The ACEs take 20 + 24 + 20 = 64 bytes and the ACL 72, so the owner lands at 92 and
    // the group at 108.
    const auto dacl_at = header;
    const auto owner_at = dacl_at + static_cast<std::uint32_t>(acl.size());
    const auto group_at = owner_at + static_cast<std::uint32_t>(admins.size());
    Bytes d{1, 0};
    put16(d, self_relative | dacl_present);
    put32(d, owner_at);
    put32(d, group_at);
    put32(d, 0);  // no SACL
    put32(d, dacl_at);
    d.insert(d.end(), acl.begin(), acl.end());
    d.insert(d.end(), admins.begin(), admins.end());
    d.insert(d.end(), system.begin(), system.end());
    return d;
}

}  // namespace

Descriptor default_descriptor() {
    // Built on first use; every caller then shares the same immutable bytes.
    static const Descriptor d = std::make_shared<const Bytes>(build());
    return d;
}

}  // namespace hive::detail
