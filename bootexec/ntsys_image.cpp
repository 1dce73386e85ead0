// The lock of the program's image in memory, so that no page of the program
// has to be read from a disk while the program rewrites that disk.
#include <link.h>

#include <cstring>

#include "bootexec/ntdisk.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"

namespace {

constexpr nt::ULONG kMinWorkingSet = 4000000;
constexpr nt::ULONG kMaxWorkingSet = 5000000;

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

// An image of this system is laid out in code, data and relocations; its
// read-only data have a segment of their own.
bool ExpectedName(const char* name) {
    for (const char* n : {".text", ".data", ".reloc", ".rdata"})
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

int AddSegments(dl_phdr_info* info, std::size_t, void* data) {
    auto* out = static_cast<std::vector<IMAGE_SECTION>*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        IMAGE_SECTION s{};
        bool exec = ph.p_flags & PF_X, write = ph.p_flags & PF_W;
        std::strcpy(s.name, exec ? ".text" : write ? ".data" : ".rdata");
        s.address = info->dlpi_addr + ph.p_vaddr;
        s.size = ph.p_memsz;
        s.code = exec;
        s.initialised = ph.p_filesz > 0;
        s.writable = write;
        out->push_back(s);
    }
    return 1;  // the first object is the program itself
}

}  // namespace

std::vector<IMAGE_SECTION> ntImageSections() {
    std::vector<IMAGE_SECTION> out;
    dl_iterate_phdr(AddSegments, &out);
    return out;
}

KXRESULT ntCommitAndLockImage() { return ntCommitAndLockSections(ntImageSections()); }

KXRESULT ntCommitAndLockSections(const std::vector<IMAGE_SECTION>& sections) {
    dprintf("\nntCommitAndLockImage ...");
    nt::QUOTA_LIMITS q{};
    nt::NTSTATUS st =
        nt::NtQueryInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &q, sizeof q, nullptr);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("\nntCommitAndLockImage: Error %lu querying for process information.", ul(static_cast<u32>(st)));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    q.MinimumWorkingSetSize = kMinWorkingSet;
    q.MaximumWorkingSetSize = kMaxWorkingSet;
    st = nt::NtSetInformationProcess(nt::NtCurrentProcess(), nt::ProcessQuotaLimits, &q, sizeof q);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("\nntCommitAndLockImage: Error %lu setting the process information.", ul(static_cast<u32>(st)));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    for (const IMAGE_SECTION& s : sections) {
        if (!ExpectedName(s.name)) {
            dprintf("\nntCommitAndLockImage:  Error locating the image section header, invalid name.");
            return KX_ERR_BOOT_MODE_UNSUPPORTED;
        }
    }
    for (const IMAGE_SECTION& s : sections) {
        // Addresses of this host are 64 bits wide; the trace shows them whole.
        dprintf("\n\tARDBOOT  %8s   %08llX   %08llX  %s  %s", s.name, static_cast<unsigned long long>(s.address),
                static_cast<unsigned long long>(s.size), s.code ? "CODE" : s.initialised ? "IDATA" : "UDATA",
                s.writable ? "RW" : "RO");
        nt::PVOID base = reinterpret_cast<nt::PVOID>(s.address);
        nt::SIZE_T size = s.size;
        st = nt::NtLockVirtualMemory(nt::NtCurrentProcess(), &base, &size, nt::VM_LOCK_1);
        if (st != nt::STATUS_SUCCESS) {
            dprintf("\nntCommitAndLockImage: Error %lu locking virtual memory on section %s.", ul(static_cast<u32>(st)),
                    s.name);
            return kxConvertNtStatusErr(static_cast<u32>(st));
        }
    }
    dprintf("\nntCommitAndLockImage complete (kxRet == %lu).\n", 0ul);
    return KX_OK;
}
