// The program's own entries out of BootExecute, so that one hand-over runs it
// once.
#include <cstring>
#include <vector>

#include "bootexec/ardboot.h"

namespace {

bool ContainsArdboot(const char16_t* s, std::size_t n) {
    static constexpr char16_t kName[] = u"ardboot";
    constexpr std::size_t kLength = 7;
    for (std::size_t i = 0; i + kLength <= n; ++i)
        if (std::memcmp(s + i, kName, kLength * sizeof(char16_t)) == 0) return true;
    return false;
}

}  // namespace

nt::NTSTATUS ntBootExecuteQueryRegistryRoutine(const char16_t*, nt::ULONG valueType, nt::PVOID valueData,
                                               nt::ULONG valueLength, nt::PVOID, nt::PVOID entryContext) {
    if (valueType != nt::REG_MULTI_SZ) return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    auto* copy = static_cast<BOOT_EXECUTE_COPY*>(entryContext);
    // A block of at least one byte, so that an empty value still has one.
    void* block = nt::RtlAllocateHeap(hProcessHeap, 0, valueLength ? valueLength : 1);
    if (!block) return nt::STATUS_INSUFFICIENT_RESOURCES;
    if (valueLength) std::memcpy(block, valueData, valueLength);
    copy->data = static_cast<char16_t*>(block);
    copy->length = valueLength;
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS RemoveArdbootFromRegistry() {
    BOOT_EXECUTE_COPY copy{nullptr, 0};
    nt::RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = ntBootExecuteQueryRegistryRoutine;
    table[0].Flags = nt::RTL_QUERY_REGISTRY_REQUIRED | nt::RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = u"BootExecute";
    table[0].EntryContext = &copy;
    table[0].DefaultType = nt::REG_MULTI_SZ;
    nt::NTSTATUS st = nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_CONTROL, u"Session Manager", table, nullptr, nullptr);
    if (!nt::NT_SUCCESS(st)) return st;
    if (!copy.data) return nt::STATUS_OBJECT_NAME_NOT_FOUND;

    // The strings are walked within the value's own length: a value written
    // without its final terminators ends where its data end.
    std::vector<char16_t> out(BOOT_EXECUTE_MAX_CHARS, u'\0');
    std::size_t chars = copy.length / sizeof(char16_t);
    std::size_t used = 0;
    std::size_t kept = 0;
    bool fits = true;
    for (std::size_t i = 0; i < chars && copy.data[i];) {
        std::size_t n = 0;
        while (i + n < chars && copy.data[i + n]) ++n;
        if (!ContainsArdboot(copy.data + i, n)) {
            // Room for the string, its terminator and the list's final one.
            if (used + n + 2 > out.size()) {
                fits = false;
                break;
            }
            std::memcpy(out.data() + used, copy.data + i, n * sizeof(char16_t));
            used += n + 1;
            ++kept;
        }
        i += n + 1;
    }
    // A list too long for the buffer stays as it is.
    if (fits) {
        nt::ULONG bytes = kept ? static_cast<nt::ULONG>((used + 1) * sizeof(char16_t)) : 4;
        st = nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_CONTROL | nt::RTL_REGISTRY_OPTIONAL, u"Session Manager",
                                       u"BootExecute", nt::REG_MULTI_SZ, out.data(), bytes);
    }
    nt::RtlFreeHeap(hProcessHeap, 0, copy.data);
    return fits ? st : nt::STATUS_SUCCESS;
}
