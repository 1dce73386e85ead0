/*
 * Keeps open registry keys in reusable slots and packs slot number and reuse count into the handle
 * value. add() fills a slot and encodes it, get() and remove() decode through index_of(), and
 * emptying a slot raises its count so that the old handle stops matching. The predefined roots
 * take no slot: get() builds their entry on request. Callers hold the lock, as the table has none.
 */
#include "reg_handles.h"

namespace win32 {
namespace {

// The slot number plus one must fit in 16 bits, so the last index is 65534.
constexpr std::size_t kMaxSlots = 0xFFFF;

// Bit 1 set: never a file handle (those are multiples of four). Bits 2..17
// the slot + 1, above them the reuse count; always below the predefined roots.
HKEY encode(std::size_t index, std::uint16_t reuse) {
    // Index 2 with reuse 1 gives 0x40000 | 0xC | 2 = 0x4000E. Thirteen bits of the count end at
    // bit 30, leaving bit 31 clear.
    auto v = (static_cast<std::uintptr_t>(reuse & 0x1FFF) << 18) | (static_cast<std::uintptr_t>(index + 1) << 2) | 2;
    return reinterpret_cast<HKEY>(v);
}

std::optional<machine::RegistryRoot> predefined_root(HKEY h) {
    if (h == HKEY_CLASSES_ROOT) return machine::RegistryRoot::classes_root;
    if (h == HKEY_CURRENT_USER) return machine::RegistryRoot::current_user;
    if (h == HKEY_LOCAL_MACHINE) return machine::RegistryRoot::local_machine;
    if (h == HKEY_USERS) return machine::RegistryRoot::users;
    return std::nullopt;
}

}  // namespace

REGSAM specific_rights(REGSAM desired, bool may_write_key) {
    // The generic bits and MAXIMUM_ALLOWED are taken out first; what remains of them is only the
    // specific rights they add below.
    REGSAM r = desired & 0x00FFFFFF & ~MAXIMUM_ALLOWED;
    if (desired & GENERIC_READ) r |= KEY_READ;
    if (desired & GENERIC_WRITE) r |= KEY_WRITE;
    if (desired & GENERIC_EXECUTE) r |= KEY_EXECUTE;
    if (desired & GENERIC_ALL) r |= KEY_ALL_ACCESS;
    if (desired & MAXIMUM_ALLOWED) r |= may_write_key ? KEY_ALL_ACCESS : KEY_READ;
    return r;
}

bool may_write(const machine::KeyLocation& where, bool admin) {
    return admin || where.hive == machine::HiveId::user;
}

std::optional<std::size_t> KeyTable::index_of(HKEY h) const {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if ((v & 3) != 2 || (v >> 31) != 0) return std::nullopt;
    std::size_t slot = (v >> 2) & 0xFFFF;
    // Slot 0 is never encoded, which keeps the subtraction below from wrapping.
    if (slot == 0 || slot > slots_.size()) return std::nullopt;
    const Slot& s = slots_[slot - 1];
    if (!s.key || (s.reuse & 0x1FFF) != (v >> 18)) return std::nullopt;
    return slot - 1;
}

HKEY KeyTable::add(OpenKey key) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].key) {
            slots_[i].key = std::move(key);
            return encode(i, slots_[i].reuse);
        }
    }
    if (slots_.size() >= kMaxSlots) return nullptr;
    slots_.push_back({std::move(key), 0});
    return encode(slots_.size() - 1, 0);
}

const OpenKey* KeyTable::get(HKEY h, const std::filesystem::path& machine_folder, bool admin) {
    if (auto root = predefined_root(h)) {
        // All predefined roots share this one entry: a pointer to it shows the new root after the
        // next such get(). A pointer into the slots lasts only until add() grows them.
        predefined_ = {machine::root_location(*root), 0, true, machine_folder};
        predefined_.granted = specific_rights(MAXIMUM_ALLOWED, may_write(predefined_.where, admin));
        return &predefined_;
    }
    auto i = index_of(h);
    if (!i || slots_[*i].key->machine_folder != machine_folder) return nullptr;
    return &*slots_[*i].key;
}

bool KeyTable::remove(HKEY h) {
    auto i = index_of(h);
    if (!i) return false;
    slots_[*i].key.reset();
    ++slots_[*i].reuse;
    return true;
}

void KeyTable::clear() {
    for (Slot& s : slots_) {
        // Free slots were already counted on when they were emptied.
        if (s.key) ++s.reuse;
        s.key.reset();
    }
}

}  // namespace win32
