// The diskette drive. Its files go through mtools on the image, as the
// volumes' files do, and only a root-directory 8.3 name is served: what a
// program of the system writes there is one file.
#include "floppy.h"

#include "machine/process.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nt::sim {
namespace {

// A 3.5-inch 1.44 MB diskette.
constexpr ULONG kF3_1Pt44_512 = 1;

std::string upper(std::string s) {
    // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "\NAME.EXT" -> "NAME.EXT"; empty when it is no 8.3 name of the root.
std::string root_name(const std::string& rest) {
    // At least a backslash and one character; "\" alone, the root itself, is no file name.
    if (rest.size() < 2 || rest[0] != '\\') return {};
    std::string name = upper(rest.substr(1));
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // The name is split at its first dot, so a second dot ends up in ext and is refused here.
    // "TOOLONGNAME.TXT" fails because its base has 11 characters.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return {};
    // This loop is what keeps subdirectories out: "DIR\X.TXT" passes the length tests with the
    // base "DIR\X", then fails on the backslash.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '~'))
            return {};
    return name;
}

// mkstemp creates the file as well as the name, so the path is reserved when it is returned. The
// caller removes the file; an empty path means none could be made.
std::filesystem::path temp_file() {
    char path[] = "/tmp/ntsim-floppy-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return fd >= 0 ? std::filesystem::path(path) : std::filesystem::path();
}

}  // namespace

bool floppy_drive(const machine::Machine& m) {
    // The error_code overload makes a missing folder a plain false instead of an exception.
    std::error_code ec;
    return std::filesystem::is_directory(m.folder() / "floppy", ec);
}

std::filesystem::path floppy_image(const machine::Machine& m) { return m.folder() / "floppy" / "disk.img"; }

// Looks for the image at each call, so a diskette put in or taken out counts at once. An empty
// drive is reported before a short buffer, and done is set only on success.
NTSTATUS floppy_geometry(const machine::Machine& m, void* out, ULONG out_length, ULONG_PTR& done) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(floppy_image(m), ec)) return STATUS_NO_MEDIA_IN_DEVICE;
    if (out_length < sizeof(DISK_GEOMETRY)) return STATUS_BUFFER_TOO_SMALL;
    DISK_GEOMETRY g{};
    // Fixed values, not read from the image: 80 * 2 * 18 * 512 = 1474560 bytes.
    g.Cylinders.QuadPart = 80;
    g.MediaType = static_cast<MEDIA_TYPE>(kF3_1Pt44_512);
    g.TracksPerCylinder = 2;
    g.SectorsPerTrack = 18;
    g.BytesPerSector = 512;
    std::memcpy(out, &g, sizeof g);
    done = sizeof g;
    return STATUS_SUCCESS;
}

// Reads the whole file into memory through a temporary copy and then applies the disposition to
// that copy. Requests that can be refused from their arguments or the open handles are refused
// before mcopy runs. On failure out stays as reset here.
NTSTATUS open_floppy_file(State& s, machine::Machine& m, const Destination& d, const OpenRequest& r, Object& out,
                          ULONG_PTR& information) {
    out = {};
    information = 0;
    std::error_code ec;
    std::filesystem::path image = floppy_image(m);
    if (!std::filesystem::is_regular_file(image, ec)) return STATUS_NO_MEDIA_IN_DEVICE;
    std::string name = root_name(d.rest);
    if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
    if (r.disposition > FILE_OVERWRITE_IF) return STATUS_INVALID_PARAMETER;
    if (r.options & FILE_DELETE_ON_CLOSE) return STATUS_NOT_SUPPORTED;
    // root_name gave upper case, so every spelling of a name leads to the same key. The three
    // characters in front are cut off again when writing back.
    std::string key = "A:\\" + name;
    // One handle per file: another open of the same key is refused whatever access and sharing the
    // two ask for.
    bool clash = false;
    s.handles.for_each([&](const Object& o) {
        if (o.kind == Object::Kind::file && o.file && o.file->key == key) clash = true;
    });
    if (clash) return STATUS_SHARING_VIOLATION;

    auto f = std::make_shared<FileData>();
    f->path = key;
    f->key = key;
    f->floppy = true;
    std::filesystem::path temp = temp_file();
    if (temp.empty()) return STATUS_INSUFFICIENT_RESOURCES;
    // temp_file already created the target, so -n is needed to let mcopy overwrite it without
    // asking.
    machine::ProcessResult got = machine::run_program({"mcopy", "-n", "-i", image.string(), "::" + name, temp.string()});
    bool exists = got.status == 0;
    if (exists) {
        std::ifstream in(temp, std::ios::binary);
        f->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Done before the disposition is judged, so the returns below leave no temporary file behind.
    std::filesystem::remove(temp, ec);
    if (exists && r.disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (!exists && (r.disposition == FILE_OPEN || r.disposition == FILE_OVERWRITE)) return STATUS_OBJECT_NAME_NOT_FOUND;
    // FILE_OPEN_IF isn't listed: on an existing file it keeps the data and writes nothing.
    bool replace = exists && (r.disposition == FILE_SUPERSEDE || r.disposition == FILE_OVERWRITE ||
                              r.disposition == FILE_OVERWRITE_IF);
    if (replace || !exists) {
        // Created and truncated at once, as NT does.
        f->data.clear();
        // floppy_write_back skips clean data, so without this an empty new file would never reach
        // the diskette.
        f->dirty = true;
        if (NTSTATUS st = floppy_write_back(m, *f)) return st;
    }
    information = !exists ? FILE_CREATED : replace ? FILE_OVERWRITTEN : FILE_OPENED;
    out.kind = Object::Kind::file;
    out.access = r.access;
    out.share = r.share;
    out.synchronous = (r.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    // Object::disk is -1 by default; this value marks the handle as the diskette's.
    out.disk = kFloppyDisk;
    out.file = f;
    return STATUS_SUCCESS;
}

// Copies the whole file to the diskette through a temporary one. dirty is cleared only after mcopy
// succeeds, so after a failure the data still count as unwritten.
NTSTATUS floppy_write_back(machine::Machine& m, FileData& f) {
    if (!f.dirty) return STATUS_SUCCESS;
    std::filesystem::path temp = temp_file();
    if (temp.empty()) return STATUS_INSUFFICIENT_RESOURCES;
    {
        // The inner block closes the stream, and so flushes it, before mcopy reads the file.
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
        if (!o) return STATUS_IO_DEVICE_ERROR;
    }
    // substr(3) drops "A:\", so the key "A:\KXEXCEPT.TXT" becomes "::KXEXCEPT.TXT". -o replaces an
    // existing file without asking.
    machine::ProcessResult put = machine::run_program(
        {"mcopy", "-o", "-i", floppy_image(m).string(), temp.string(), "::" + f.key.substr(3)});
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    // The exit status doesn't tell a full diskette from other errors, so mcopy's message is
    // searched for "full".
    if (put.status != 0) return put.err.find("full") != std::string::npos ? STATUS_DISK_FULL : STATUS_IO_DEVICE_ERROR;
    f.dirty = false;
    return STATUS_SUCCESS;
}

}  // namespace nt::sim
