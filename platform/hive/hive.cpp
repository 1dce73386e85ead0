/*
 * Keeps a hive as a tree of Key objects in memory and edits it there; the file format matters only
 * when load() hands bytes to the Reader and save() hands the tree to write_hive(). Paths are split
 * into parts and followed from root_ one key at a time, mostly through find(). Subkeys stay sorted
 * by name_less, which the binary search in lower() depends on, while values stay in the order they
 * were added and are searched one by one. Edits stamp the key whose values or subkeys they change
 * with now().
 */
#include "hive/hive.h"

#include "key.h"
#include "reader.h"
#include "writer.h"

#include <algorithm>
#include <chrono>

namespace hive {

using detail::Key;

namespace {

// As UTF-16 this is 32766 bytes, which fits the 16-bit vk_name_length.
constexpr std::size_t max_value_name = 16383;
constexpr std::size_t max_subkeys = 0xFFFF;  // one "lf" list counts in 16 bits

Status not_found(const std::u16string& what) { return Status::error(Errc::not_found, utf8(what) + " not found"); }

// Gives the first subkey not less than name, which is either the match or the place to insert it;
// the caller has to test name_equal to tell which.
std::vector<std::unique_ptr<Key>>::iterator lower(Key& parent, const std::u16string& name) {
    return std::lower_bound(parent.subkeys.begin(), parent.subkeys.end(), name,
                            [](const std::unique_ptr<Key>& k, const std::u16string& n) { return detail::name_less(k->name, n); });
}

Key* child(Key& parent, const std::u16string& name) {
    auto it = lower(parent, name);
    return it != parent.subkeys.end() && detail::name_equal((*it)->name, name) ? it->get() : nullptr;
}

// Values are unsorted, so this scans from the front; an empty name finds the default value.
std::vector<Value>::iterator find_value(Key& key, const std::u16string& name) {
    return std::find_if(key.values.begin(), key.values.end(),
                        [&](const Value& v) { return detail::name_equal(v.name, name); });
}

}  // namespace

Hive::Hive() : root_(std::make_unique<Key>()) {
    root_->last_write = now();
    // create_key copies security from the parent, so the root's descriptor passes down to keys
    // made below it.
    root_->security = detail::default_descriptor();
}
// Defined here because destroying root_ needs the complete Key, which hive.h only declares. A
// moved-from hive has a null root_ and may only be assigned to or destroyed.
Hive::~Hive() = default;
Hive::Hive(Hive&&) noexcept = default;
Hive& Hive::operator=(Hive&&) noexcept = default;

std::uint64_t Hive::now() const {
    if (fixed_time_) return *fixed_time_;
    // FILETIME counts 100 ns units from 1601-01-01, 11644473600 s before the Unix epoch.
    auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Dividing by 100 turns nanoseconds into FILETIME units: one second after the Unix epoch gives
    // 10000000 + 116444736000000000.
    return static_cast<std::uint64_t>(since_unix.count() / 100) + 116444736000000000ull;
}

Hive Hive::create() { return Hive(); }

Result<Hive> Hive::load(std::span<const std::uint8_t> bytes) {
    Result<Hive> r;
    detail::Reader reader;
    r.status = reader.open(bytes);
    if (r.ok()) r.status = reader.read_tree(r.value.root_);
    if (!r.ok()) {
        // Drops a partly read tree, so a failed load leaves an empty hive with a valid root.
        r.value = Hive();
        return r;
    }
    // The next save() counts on from the file's number. Loading does not set fixed_time_, so edits
    // use the host clock until set_time() is called.
    r.value.sequence_ = reader.sequence();
    std::copy_n(reader.file_name(), 64, r.value.file_name_);
    return r;
}

std::vector<std::uint8_t> Hive::save() {
    ++sequence_;
    return detail::write_hive(*root_, sequence_, file_name_, now());
}

Key* Hive::find(const std::u16string& path, Status& st) const {
    std::vector<std::u16string> parts;
    if (!detail::split_path(path, parts)) {
        st = Status::error(Errc::invalid, "bad key path \"" + utf8(path) + "\"");
        return nullptr;
    }
    // A path with no parts skips the loop and yields the root.
    Key* k = root_.get();
    for (const auto& p : parts) {
        k = child(*k, p);
        if (!k) {
            st = not_found(u"key " + path);
            return nullptr;
        }
    }
    return k;
}

Result<std::u16string> Hive::open_key(const Text& path) const {
    Result<std::u16string> r;
    std::vector<std::u16string> parts;
    if (!detail::split_path(path.str(), parts)) {
        r.status = Status::error(Errc::invalid, "bad key path \"" + utf8(path.str()) + "\"");
        return r;
    }
    Key* k = root_.get();
    for (const auto& p : parts) {
        k = child(*k, p);
        if (!k) {
            r.status = not_found(u"key " + path.str());
            return r;
        }
        // Written only between parts, so there is no leading backslash and the root gives an empty
        // string. On failure value keeps the parents matched so far.
        if (!r.value.empty()) r.value += u'\\';
        r.value += k->name;
    }
    return r;
}

Result<bool> Hive::create_key(const Text& path) {
    Result<bool> r;
    std::vector<std::u16string> parts;
    if (!detail::split_path(path.str(), parts)) {
        r.status = Status::error(Errc::invalid, "bad key path \"" + utf8(path.str()) + "\"");
        return r;
    }
    // All parts are checked before any key is made, so an overlong last part leaves no new parents
    // behind.
    for (const auto& p : parts) {
        if (p.size() > max_key_name) {
            r.status = Status::error(Errc::invalid, "key name longer than 255 characters");
            return r;
        }
    }
    Key* k = root_.get();
    for (const auto& p : parts) {
        auto it = lower(*k, p);
        if (it != k->subkeys.end() && detail::name_equal((*it)->name, p)) {
            k = it->get();
            continue;
        }
        // Can only be hit before the first new key, since a new key starts without subkeys; a
        // failed call thus adds nothing.
        if (k->subkeys.size() >= max_subkeys) {
            r.status = Status::error(Errc::too_large, "key has the most subkeys one list holds");
            return r;
        }
        auto fresh = std::make_unique<Key>();
        fresh->name = p;
        fresh->last_write = now();
        fresh->security = k->security;
        k->last_write = fresh->last_write;
        // Inserting at the position from lower() keeps the list sorted. Keys live behind
        // unique_ptr, so k stays valid when a vector grows.
        k = k->subkeys.insert(it, std::move(fresh))->get();
        r.value = true;
    }
    return r;
}

Status Hive::delete_key(const Text& path, bool recursive) {
    std::vector<std::u16string> parts;
    if (!detail::split_path(path.str(), parts)) return Status::error(Errc::invalid, "bad key path \"" + utf8(path.str()) + "\"");
    if (parts.empty()) return Status::error(Errc::invalid, "the root key cannot be deleted");
    Status st;
    std::u16string parent_path;
    // For A\B\C this builds "A\B\", and for a single part an empty path, which find() resolves to
    // the root.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent_path += parts[i] + u'\\';
    Key* parent = find(parent_path, st);
    if (!parent) return not_found(u"key " + path.str());
    auto it = lower(*parent, parts.back());
    if (it == parent->subkeys.end() || !detail::name_equal((*it)->name, parts.back())) return not_found(u"key " + path.str());
    if (!recursive && !(*it)->subkeys.empty()) return Status::error(Errc::not_empty, utf8(path.str()) + " has subkeys");
    // Frees the whole subtree, as each key owns its subkeys.
    parent->subkeys.erase(it);
    parent->last_write = now();
    return {};
}

Result<KeyInfo> Hive::key_info(const Text& path) const {
    Result<KeyInfo> r;
    Key* k = find(path.str(), r.status);
    if (!k) return r;
    KeyInfo& i = r.value;
    i.name = k->name;
    i.class_name = k->class_name;
    i.last_write = k->last_write;
    i.subkey_count = static_cast<std::uint32_t>(k->subkeys.size());
    i.value_count = static_cast<std::uint32_t>(k->values.size());
    for (const auto& s : k->subkeys) i.max_subkey_name = std::max(i.max_subkey_name, static_cast<std::uint32_t>(s->name.size()));
    for (const auto& v : k->values) {
        i.max_value_name = std::max(i.max_value_name, static_cast<std::uint32_t>(v.name.size()));
        i.max_value_data = std::max(i.max_value_data, static_cast<std::uint32_t>(v.data.size()));
    }
    return r;
}

Result<std::vector<std::u16string>> Hive::subkeys(const Text& path) const {
    Result<std::vector<std::u16string>> r;
    Key* k = find(path.str(), r.status);
    if (!k) return r;
    for (const auto& s : k->subkeys) r.value.push_back(s->name);
    return r;
}

Result<std::vector<Value>> Hive::values(const Text& path) const {
    Result<std::vector<Value>> r;
    Key* k = find(path.str(), r.status);
    if (k) r.value = k->values;
    return r;
}

Result<Value> Hive::query_value(const Text& path, const Text& name) const {
    Result<Value> r;
    Key* k = find(path.str(), r.status);
    if (!k) return r;
    auto it = find_value(*k, name.str());
    if (it == k->values.end()) r.status = not_found(u"value " + name.str());
    else r.value = *it;
    return r;
}

Status Hive::set_value(const Text& path, const Text& name, std::uint32_t type, std::span<const std::uint8_t> data) {
    if (name.str().size() > max_value_name) return Status::error(Errc::invalid, "value name longer than 16383 characters");
    if (data.size() > max_value_size) return Status::error(Errc::too_large, "value data larger than 1 MiB");
    Status st;
    Key* k = find(path.str(), st);
    if (!k) return st;
    auto it = find_value(*k, name.str());
    // A new value is added empty and filled by the lines below, while an existing one keeps its
    // place and the stored case of its name.
    if (it == k->values.end()) it = k->values.insert(k->values.end(), Value{name.str(), type, {}});
    it->type = type;
    it->data.assign(data.begin(), data.end());
    k->last_write = now();
    return {};
}

Status Hive::delete_value(const Text& path, const Text& name) {
    Status st;
    Key* k = find(path.str(), st);
    if (!k) return st;
    auto it = find_value(*k, name.str());
    if (it == k->values.end()) return not_found(u"value " + name.str());
    k->values.erase(it);
    k->last_write = now();
    return {};
}

}  // namespace hive
