/*
 * Maps handles to open objects through a vector of slots. Adding fills the first free slot,
 * index_of checks a handle for get and remove, and removal raises the slot's reuse count so that
 * the old handle stops matching.
 */
#include "handles.h"

namespace win32 {
namespace {

constexpr std::size_t kMaxSlots = 0xFFFF;

// Multiples of four as NT's are; bits 2..17 the slot + 1, above them the reuse count.
HANDLE encode(std::size_t index, std::uint16_t reuse) {
    // Slot 0 gives 4 with reuse 0 and 0x40004 with reuse 1; the + 1 keeps a handle from being
    // null.
    auto v = (static_cast<std::uintptr_t>(reuse) << 18) | (static_cast<std::uintptr_t>(index + 1) << 2);
    return reinterpret_cast<HANDLE>(v);
}

}  // namespace

std::optional<std::size_t> HandleTable::index_of(HANDLE h) const {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if (h == INVALID_HANDLE_VALUE || (v & 3) != 0 || (v >> 34) != 0) return std::nullopt;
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
            slots_[i].obj = obj;
            return encode(i, slots_[i].reuse);
        }
    }
    if (slots_.size() >= kMaxSlots) return INVALID_HANDLE_VALUE;
    slots_.push_back({obj, 0});
    return encode(slots_.size() - 1, 0);
}

Object* HandleTable::get(HANDLE h) {
    auto i = index_of(h);
    // The pointer leads into the vector, so a later add that grows it leaves the pointer dangling.
    return i ? &*slots_[*i].obj : nullptr;
}

std::optional<Object> HandleTable::remove(HANDLE h) {
    auto i = index_of(h);
    if (!i) return std::nullopt;
    std::optional<Object> out = slots_[*i].obj;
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
        // Slots and their counts stay, so handles from before the clear fail in index_of.
        if (s.obj) ++s.reuse;
        s.obj.reset();
    }
}

}  // namespace win32
