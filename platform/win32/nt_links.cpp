/*
 * Opens and reads the machine's symbolic links through NT-style calls. NtOpenSymbolicLinkObject
 * resolves the name once and stores the target in a handle object, and NtQuerySymbolicLinkObject
 * later copies that stored text out, so a query does not look the name up again. Results are
 * returned as status codes.
 */
#include "state.h"
#include "win32/ntdll.h"

#include <string>

namespace {

// Object names here are plain ASCII; anything else names no link.
bool narrow(const UNICODE_STRING& u, std::string& out) {
    // Length counts bytes, so an odd value cannot be whole 16-bit characters. The text need not
    // end in a NUL, and one inside it is refused.
    if (!u.Buffer || u.Length % 2) return false;
    out.clear();
    for (USHORT i = 0; i < u.Length / 2; ++i) {
        char16_t c = u.Buffer[i];
        if (c == 0 || c > 0x7E) return false;
        out += static_cast<char>(c);
    }
    return true;
}

}  // namespace

NTSTATUS NtOpenSymbolicLinkObject(HANDLE* link, DWORD access, OBJECT_ATTRIBUTES* attributes) {
    if (!link || !attributes || !attributes->ObjectName || attributes->RootDirectory) return STATUS_INVALID_PARAMETER;
    *link = nullptr;
    std::string name;
    if (!narrow(*attributes->ObjectName, name)) return STATUS_OBJECT_NAME_NOT_FOUND;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::optional<std::string> target = m->symbolic_link(name);
    if (!target) return STATUS_OBJECT_NAME_NOT_FOUND;
    win32::Object obj;
    obj.kind = win32::Object::Kind::link;
    // The access asked for is kept unchecked here; a handle opened without SYMBOLIC_LINK_QUERY
    // fails only when it is queried.
    obj.access = access;
    obj.link_target = *target;
    HANDLE h = s.handles.add(obj);
    if (h == INVALID_HANDLE_VALUE) return STATUS_INVALID_PARAMETER;
    *link = h;
    return STATUS_SUCCESS;
}

NTSTATUS NtQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, ULONG* length) {
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    win32::Object* o = s.handles.get(link);
    if (!o || o->kind != win32::Object::Kind::link) return STATUS_INVALID_HANDLE;
    if (!(o->access & SYMBOLIC_LINK_QUERY)) return STATUS_ACCESS_DENIED;
    if (!target || !target->Buffer) return STATUS_INVALID_PARAMETER;
    const std::string& t = o->link_target;
    ULONG bytes = static_cast<ULONG>(2 * t.size());
    // Set before the size check, so a caller told STATUS_BUFFER_TOO_SMALL learns the size to
    // bring. A target of 28 characters needs 56 bytes; no NUL is counted or written.
    if (length) *length = bytes;
    if (bytes > target->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < t.size(); ++i) target->Buffer[i] = static_cast<char16_t>(t[i]);
    // The cast cannot lose bits, because bytes is at most MaximumLength, itself a USHORT.
    target->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS NtClose(HANDLE handle) { return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }
