/*
 * Turns handles into table slots and decides which opens may exist side by side. A handle packs a
 * slot number and the slot's reuse count; each lookup checks both, and freeing a slot raises the
 * count, so an old handle no longer matches when the slot is filled again. The sharing test works
 * on specific rights, so generic ones must go through map_generic first.
 */
#include "handles.h"

namespace nt::sim {
namespace {

// The slot number is stored plus one in 16 bits, so that no handle is null; the last index is
// 0xFFFE.
constexpr std::size_t kMaxSlots = 0xFFFF;

// Bits 2..17 the slot + 1, above them the reuse count.
HANDLE encode(std::size_t index, std::uint16_t reuse) {
    // The first slot gives 4 when new and 0x40004 after one reuse.
    auto v = (static_cast<std::uintptr_t>(reuse) << 18) | (static_cast<std::uintptr_t>(index + 1) << 2);
    return reinterpret_cast<HANDLE>(v);
}

constexpr ACCESS_MASK kReadRights = FILE_READ_DATA;
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

}  // namespace

std::optional<std::size_t> HandleTable::index_of(HANDLE h) const {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    // 2 + 16 + 16 bits are in use, so anything from bit 34 up can't be a handle.
    if ((v & 3) != 0 || (v >> 34) != 0) return std::nullopt;
    std::size_t slot = (v >> 2) & 0xFFFF;
    if (slot == 0 || slot > slots_.size()) return std::nullopt;
    const Slot& s = slots_[slot - 1];
    if (!s.obj || s.reuse != static_cast<std::uint16_t>(v >> 18)) return std::nullopt;
    return slot - 1;
}

HANDLE HandleTable::add(Object obj) {
    obj.id = next_id_++;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].obj) {
            slots_[i].obj = std::move(obj);
            return encode(i, slots_[i].reuse);
        }
    }
    if (slots_.size() >= kMaxSlots) return nullptr;
    slots_.push_back({std::move(obj), 0});
    return encode(slots_.size() - 1, 0);
}

// The pointer holds only until the object is removed or add grows the vector.
Object* HandleTable::get(HANDLE h) {
    auto i = index_of(h);
    return i ? &*slots_[*i].obj : nullptr;
}

std::optional<Object> HandleTable::remove(HANDLE h) {
    auto i = index_of(h);
    if (!i) return std::nullopt;
    std::optional<Object> out = std::move(slots_[*i].obj);
    // Moving from an optional leaves it engaged, so the slot becomes free only with this reset.
    slots_[*i].obj.reset();
    ++slots_[*i].reuse;
    return out;
}

void HandleTable::for_each(const std::function<void(const Object&)>& fn) const {
    for (const Slot& s : slots_)
        if (s.obj) fn(*s.obj);
}

void HandleTable::clear() {
    for (Slot& s : slots_) {
        // Slots stay, with their counts raised, so handles from before the clear remain invalid.
        if (s.obj) ++s.reuse;
        s.obj.reset();
    }
}

ACCESS_MASK map_generic(ACCESS_MASK a) {
    if (a & GENERIC_ALL) a |= kReadRights | kWriteRights | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE;
    if (a & GENERIC_READ) a |= kReadRights | FILE_READ_ATTRIBUTES;
    if (a & GENERIC_WRITE) a |= kWriteRights | FILE_WRITE_ATTRIBUTES;
    // GENERIC_EXECUTE is dropped without adding a right.
    return a & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

bool wants_read(ACCESS_MASK a) { return (a & kReadRights) != 0; }
bool wants_write(ACCESS_MASK a) { return (a & kWriteRights) != 0; }

bool share_conflict(const Object& o, ACCESS_MASK access, ULONG share) {
    // An open for attributes alone conflicts with nothing.
    auto data = [](ACCESS_MASK a) { return wants_read(a) || wants_write(a) || (a & DELETE); };
    if (!data(o.access) || !data(access)) return false;
    return (wants_read(access) && !(o.share & FILE_SHARE_READ)) ||
           (wants_write(access) && !(o.share & FILE_SHARE_WRITE)) ||
           ((access & DELETE) && !(o.share & FILE_SHARE_DELETE)) ||
           (wants_read(o.access) && !(share & FILE_SHARE_READ)) ||
           (wants_write(o.access) && !(share & FILE_SHARE_WRITE)) ||
           ((o.access & DELETE) && !(share & FILE_SHARE_DELETE));
}

}  // namespace nt::sim
