/*
 * Opens, queries, creates and removes symbolic link objects. The machine holds the definition of a
 * link, while s.links finds the object that open handles share, by a key that ignores case. That
 * sharing lets a mark set through one handle count when the last one closes. The native calls take
 * s.mutex before they touch the handles, the links or the machine, and close_link finishes the
 * work once a handle is gone.
 */
#include "links.h"

#include "names.h"
#include "threads.h"

#include <cctype>

namespace nt::sim {
namespace {

// The letter of "\??\X:" or "\DosDevices\X:"; 0 for any other name.
char drive_link_letter(std::string_view name) {
    for (std::string_view dir : {"\\??\\", "\\DosDevices\\"}) {
        if (!starts_with_nocase(name, dir) || name.size() != dir.size() + 2 || name.back() != ':') continue;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[dir.size()])));
        if (c >= 'A' && c <= 'Z') return c;
    }
    return 0;
}

// One key per object: both spellings of a drive-letter link name the same.
std::string link_key(std::string_view name) {
    if (char l = drive_link_letter(name)) return std::string("\\??\\") + l + ":";
    std::string k(name);
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// The last step of open and create. The link is entered in s.links only once it has a handle, so a
// failure leaves no new entry behind.
NTSTATUS add_handle(State& s, std::shared_ptr<LinkObject> link, ACCESS_MASK access, HANDLE* out) {
    Object o;
    o.kind = Object::Kind::link;
    o.access = access;
    o.link = link;
    HANDLE h = s.handles.add(o);
    if (!h) return STATUS_INSUFFICIENT_RESOURCES;
    s.links[link_key(link->name)] = link;
    *out = h;
    return STATUS_SUCCESS;
}

bool link_name(const OBJECT_ATTRIBUTES* a, std::string& name) {
    return a && !a->RootDirectory && narrow(a->ObjectName, name);
}

}  // namespace

NTSTATUS close_link(State& s, machine::Machine& m, Object& o) {
    // Moved out so that o no longer counts as a holder; what remains beyond ours are the handles
    // still open.
    std::shared_ptr<LinkObject> link = std::move(o.link);
    // The table held the other references; ours is the last one.
    if (!link || link.use_count() > 1) return STATUS_SUCCESS;
    s.links.erase(link_key(link->name));
    // A permanent link loses its object here but not its definition, so a later open builds a new
    // object from the machine.
    if (!link->temporary || !link->letter) return STATUS_SUCCESS;
    m.remove_dos_device(link->letter, &link->target);
    return STATUS_SUCCESS;
}

}  // namespace nt::sim

namespace nt {

NTSTATUS NtOpenSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    sim::cancellation_point();
    if (!link) return STATUS_INVALID_PARAMETER;
    *link = nullptr;
    std::string name;
    if (!sim::link_name(attributes, name)) return STATUS_OBJECT_NAME_INVALID;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    if (!m) return STATUS_UNSUCCESSFUL;
    std::shared_ptr<sim::LinkObject> obj;
    // An object that is still open is used again; a second one for the same name would miss a
    // temporary mark set on the first.
    auto it = s.links.find(sim::link_key(name));
    if (it != s.links.end()) obj = it->second.lock();
    if (!obj) {
        std::optional<std::string> target = sim::link_target(s, *m, name);
        if (!target) return STATUS_OBJECT_NAME_NOT_FOUND;
        obj = std::make_shared<sim::LinkObject>();
        obj->name = name;
        obj->target = *target;
        obj->letter = sim::drive_link_letter(name);
    }
    return sim::add_handle(s, obj, access, link);
}

NTSTATUS NtQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, ULONG* returned) {
    sim::cancellation_point();
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    sim::Object* o = s.handles.get(link);
    if (!o) return STATUS_INVALID_HANDLE;
    if (o->kind != sim::Object::Kind::link) return STATUS_OBJECT_TYPE_MISMATCH;
    if (!(o->access & SYMBOLIC_LINK_QUERY)) return STATUS_ACCESS_DENIED;
    if (!target || (target->MaximumLength > 0 && !target->Buffer)) return STATUS_INVALID_PARAMETER;
    const std::string& t = o->link->target;
    std::size_t bytes = 2 * t.size();
    // Set before the size check, so a caller whose buffer is too small learns the size: 28
    // characters need 56 bytes.
    if (returned) *returned = static_cast<ULONG>(bytes);
    if (bytes > target->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < t.size(); ++i) target->Buffer[i] = static_cast<char16_t>(t[i]);
    // Length leaves the closing zero out, and it is written only where it fits: a 56-byte target
    // fills a 56-byte buffer without it and gets it from 58 bytes on.
    if (bytes + 2 <= target->MaximumLength) target->Buffer[t.size()] = 0;
    target->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS NtCreateSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                    UNICODE_STRING* target) {
    sim::cancellation_point();
    if (!link) return STATUS_INVALID_PARAMETER;
    *link = nullptr;
    std::string name, to;
    if (!sim::link_name(attributes, name) || !sim::narrow(target, to) || to.empty()) return STATUS_OBJECT_NAME_INVALID;
    char letter = sim::drive_link_letter(name);
    if (!letter) return STATUS_NOT_SUPPORTED;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    if (!m) return STATUS_UNSUCCESSFUL;
    if (m->symbolic_link(name)) return STATUS_OBJECT_NAME_COLLISION;
    m->define_dos_device(letter, to);
    auto obj = std::make_shared<sim::LinkObject>();
    obj->name = name;
    obj->target = to;
    obj->letter = letter;
    obj->temporary = !(attributes->Attributes & OBJ_PERMANENT);
    NTSTATUS st = sim::add_handle(s, obj, access, link);
    // Without a handle no close would ever remove the link, so the definition made above is taken
    // back.
    if (st != STATUS_SUCCESS) m->remove_dos_device(letter, &to);
    return st;
}

NTSTATUS NtMakeTemporaryObject(HANDLE handle) {
    sim::cancellation_point();
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    sim::Object* o = s.handles.get(handle);
    if (!o) return STATUS_INVALID_HANDLE;
    if (o->kind != sim::Object::Kind::link) return STATUS_OBJECT_TYPE_MISMATCH;
    if (!(o->access & DELETE)) return STATUS_ACCESS_DENIED;
    // Only drive-letter links can go; the others belong to the boot.
    if (!o->link->letter) return STATUS_NOT_SUPPORTED;
    // Only marks the object; close_link takes the letter away when the last handle closes, which
    // may be another one than this.
    o->link->temporary = true;
    return STATUS_SUCCESS;
}

}  // namespace nt
