// Registry hive files in the NT 4.0 format (regf base block, hbin blocks,
// nk/lf/vk/sk cells), read and written whole. Keys and values are reached by
// backslash-separated paths below the hive's root key, matched without regard
// to case as NT matches them, with the stored case preserved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hive {

// Value types the system uses; any other number is kept as raw bytes.
inline constexpr std::uint32_t reg_none = 0;
inline constexpr std::uint32_t reg_sz = 1;
inline constexpr std::uint32_t reg_expand_sz = 2;
inline constexpr std::uint32_t reg_binary = 3;
inline constexpr std::uint32_t reg_dword = 4;
inline constexpr std::uint32_t reg_multi_sz = 7;

// The largest value data set_value accepts: what NT 4.0 keeps in one cell.
inline constexpr std::size_t max_value_size = 1024 * 1024;
// The longest key name NT allows, in characters.
inline constexpr std::size_t max_key_name = 255;

enum class Errc {
    ok,
    not_found,    // key or value missing
    not_empty,    // key still has subkeys
    invalid,      // bad path, name or argument
    too_large,    // value data above max_value_size
    corrupt,      // the hive's bytes are damaged
    unsupported,  // a structure this module does not read
    io,           // the host file could not be read or written
};

struct Status {
    Errc code = Errc::ok;
    std::string message;  // what failed, for logs and test output; empty when ok

    bool ok() const { return code == Errc::ok; }
    static Status error(Errc c, std::string msg) { return {c, std::move(msg)}; }
};

template <class T>
struct Result {
    Status status;
    T value{};

    bool ok() const { return status.ok(); }
};

// A key path or a value name, given as UTF-8 or UTF-16.
class Text {
public:
    Text(const char* s);
    Text(std::string_view s);
    Text(const std::string& s);
    Text(const char16_t* s);
    Text(std::u16string_view s);
    Text(const std::u16string& s);

    const std::u16string& str() const { return s_; }

private:
    std::u16string s_;
};

struct Value {
    std::u16string name;  // empty for the key's default value
    std::uint32_t type = reg_none;
    std::vector<std::uint8_t> data;
};

struct KeyInfo {
    std::u16string name;        // as stored; empty for the root
    std::u16string class_name;
    std::uint64_t last_write = 0;  // FILETIME: 100 ns units since 1601
    std::uint32_t subkey_count = 0;
    std::uint32_t value_count = 0;
    std::uint32_t max_subkey_name = 0;   // characters
    std::uint32_t max_value_name = 0;    // characters
    std::uint32_t max_value_data = 0;    // bytes
};

namespace detail {
struct Key;
}

class Hive {
public:
    Hive();  // the same as create()
    ~Hive();
    Hive(Hive&&) noexcept;
    Hive& operator=(Hive&&) noexcept;

    // An empty hive: a root key and nothing else.
    static Hive create();
    // Parses a whole hive file. Damage gives Errc::corrupt with a message naming
    // the structure and its offset; nothing read from the bytes is trusted.
    static Result<Hive> load(std::span<const std::uint8_t> bytes);
    static Result<Hive> load_file(const std::filesystem::path& path);

    // Writes the whole hive anew, compactly: root key first, "lf" subkey
    // lists, both sequence numbers advanced to the same value.
    std::vector<std::uint8_t> save();
    // Writes a sibling temporary file and renames it over `path`.
    Status save_file(const std::filesystem::path& path);

    // Stamps keys changed from now on (and the base block) with this FILETIME
    // instead of the host clock, so the machine's clock reaches the hive.
    void set_time(std::uint64_t filetime) { fixed_time_ = filetime; }

    // The key's path with the case stored in the hive.
    Result<std::u16string> open_key(const Text& path) const;
    // Creates the key and any missing parents; value = true when the key is new.
    Result<bool> create_key(const Text& path);
    // The root cannot be deleted; a key with subkeys only when recursive.
    Status delete_key(const Text& path, bool recursive);
    Result<KeyInfo> key_info(const Text& path) const;
    // Subkey names in the hive's order (sorted without regard to case).
    Result<std::vector<std::u16string>> subkeys(const Text& path) const;
    // Values in the order they were added.
    Result<std::vector<Value>> values(const Text& path) const;
    Result<Value> query_value(const Text& path, const Text& name) const;
    // Replaces a value of the same name in place, else appends it.
    Status set_value(const Text& path, const Text& name, std::uint32_t type,
                     std::span<const std::uint8_t> data);
    Status delete_value(const Text& path, const Text& name);

private:
    std::uint64_t now() const;
    detail::Key* find(const std::u16string& path, Status& st) const;

    std::unique_ptr<detail::Key> root_;
    std::uint32_t sequence_ = 0;
    std::uint8_t file_name_[64] = {};  // base block's name field, kept as read
    std::optional<std::uint64_t> fixed_time_;
};

// Helpers for the value formats the system uses.
std::vector<std::uint8_t> sz_bytes(std::u16string_view s);  // UTF-16LE with its NUL
std::vector<std::uint8_t> multi_sz_bytes(const std::vector<std::u16string>& list);
std::vector<std::uint8_t> dword_bytes(std::uint32_t v);
// Up to the first NUL (or the end); an odd last byte is ignored.
std::u16string sz_from_bytes(std::span<const std::uint8_t> data);
// Strings up to the first empty one (or the end of the data).
std::vector<std::u16string> multi_sz_from_bytes(std::span<const std::uint8_t> data);
std::optional<std::uint32_t> dword_from_bytes(std::span<const std::uint8_t> data);

// UTF-8 <-> UTF-16 for names and texts; invalid input becomes U+FFFD.
std::u16string utf16(std::string_view s);
std::string utf8(std::u16string_view s);

}  // namespace hive
