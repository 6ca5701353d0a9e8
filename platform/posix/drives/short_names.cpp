// DOS names for host names: upper case the DOS way, the 8.3 rules, and
// the short names a directory's long names get.
#include "platform/posix/drives/host_drives.h"
#include "platform/host/dos_mask.h"

#include <string.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "platform/posix/terminal/cp437.h"

namespace posix {

uint8_t UpperByte(uint8_t b) {
    if (b < 0x80) return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b;
    switch (b) {
    case 0x84: return 0x8E;
    case 0x94: return 0x99;
    case 0x81: return 0x9A;
    }
    return b;
}

std::string HostNameUpper(const std::string& host) { return DosUpper(Utf8ToCp437(host, '_')); }

// The indices of the strings in byte order of the strings. Sorted eight
// bytes at a time, as numbers: names in a directory mostly share a long
// beginning, which a comparison of whole strings goes over again and
// again.
std::vector<uint32_t> ByteOrder(const std::vector<std::string>& strings) {
    struct Item {
        uint64_t Key;  // bytes Depth to Depth + 7, the first the highest; 0 past the end
        uint32_t Index;
    };
    std::vector<Item> items(strings.size());
    auto keyAt = [&](uint32_t i, size_t depth) {
        const std::string& s = strings[i];
        uint8_t bytes[8] = {};
        if (depth < s.size()) memcpy(bytes, s.data() + depth, std::min<size_t>(8, s.size() - depth));
        uint64_t key = 0;
        for (uint8_t b : bytes) key = key << 8 | b;
        return key;
    };
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = Item{keyAt(i, 0), i};
    // Ranges of items that agree in their first Depth bytes, to be put in
    // order from there on.
    struct Range {
        size_t From, To, Depth;
    };
    std::vector<Range> work{{0, items.size(), 0}};
    while (!work.empty()) {
        Range r = work.back();
        work.pop_back();
        bool allEqual = true;
        for (size_t k = r.From + 1; k < r.To && allEqual; ++k) allEqual = items[k].Key == items[r.From].Key;
        if (!allEqual)
            std::sort(items.begin() + r.From, items.begin() + r.To,
                      [](const Item& a, const Item& b) { return a.Key < b.Key; });
        for (size_t from = r.From; from < r.To;) {
            size_t to = from + 1;
            while (to < r.To && items[to].Key == items[from].Key) ++to;
            if (to - from > 1) {
                // Equal in these eight bytes: a string that ends here is a
                // beginning of the others, the shorter the earlier.
                auto ends = [&](const Item& it) { return strings[it.Index].size() <= r.Depth + 8; };
                auto rest = std::stable_partition(items.begin() + from, items.begin() + to, ends);
                std::sort(items.begin() + from, rest, [&](const Item& a, const Item& b) {
                    return strings[a.Index].size() < strings[b.Index].size();
                });
                size_t more = static_cast<size_t>(rest - items.begin());
                if (to - more > 1) {
                    for (size_t k = more; k < to; ++k) items[k].Key = keyAt(items[k].Index, r.Depth + 8);
                    work.push_back(Range{more, to, r.Depth + 8});
                }
            }
            from = to;
        }
    }
    std::vector<uint32_t> order(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].Index;
    return order;
}

namespace {
void UpperInPlace(std::string& s) {
    for (char& c : s) c = static_cast<char>(UpperByte(static_cast<uint8_t>(c)));
}

constexpr bool IsShortNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c >= 0x80) return c != 0xFF;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
        if (c == static_cast<uint8_t>(*p)) return true;
    return false;
}

// The same as a table: it is asked for every character of every name.
struct ShortNameChars {
    bool Allowed[256] = {};
    constexpr ShortNameChars() {
        for (int c = 0; c < 256; ++c) Allowed[c] = IsShortNameChar(static_cast<uint8_t>(c));
    }
};
constexpr ShortNameChars NameChars;

inline bool ShortNameChar(uint8_t c) { return NameChars.Allowed[c]; }
}  // namespace

std::string DosUpper(const std::string& cp437) {
    std::string s = cp437;
    UpperInPlace(s);
    return s;
}

bool IsValidShortName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    size_t base = dot == std::string::npos ? name.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8) return false;
    if (dot != std::string::npos && (ext == 0 || ext > 3)) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !ShortNameChar(static_cast<uint8_t>(name[i]))) return false;
    return true;
}

std::string CutToShortName(const std::string& name) {
    if (name == "." || name == "..") return name;
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext;
    if (dot != std::string::npos) {
        ext = name.substr(dot + 1);
        ext = ext.substr(0, ext.find('.'));
    }
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return ext.empty() ? base : base + "." + ext;
}

namespace {
bool AsciiOnly(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The names handed out, for the question whether one is taken: open
// addressing over views of strings that stay where they are meanwhile.
// Thousands of names are asked for at every reading of a directory.
class NameSet {
public:
    explicit NameSet(size_t most) {
        size_t size = 16;
        while (size < most * 2) size *= 2;
        slots_.assign(size, std::string_view());
        mask_ = size - 1;
    }
    // The slot that holds the name, or the free one where it would go.
    size_t Find(std::string_view name) const {
        size_t i = std::hash<std::string_view>()(name) & mask_;
        while (slots_[i].data() != nullptr && slots_[i] != name) i = (i + 1) & mask_;
        return i;
    }
    bool Taken(size_t slot) const { return slots_[slot].data() != nullptr; }
    // Into a free slot that Find gave, before anything else is put in;
    // the view must stay valid.
    void Put(size_t slot, std::string_view name) { slots_[slot] = name; }

private:
    std::vector<std::string_view> slots_;
    size_t mask_;
};
}  // namespace

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames, std::vector<uint32_t>* byteOrder,
                                          const RememberedNames* before) {
    std::vector<uint32_t> order = ByteOrder(hostNames);
    std::vector<std::string> result(hostNames.size());
    NameSet taken(hostNames.size());
    // A short name once given stays with its file: the names that were
    // there before take theirs first. Both lists in byte order: one walk.
    // Only a file that has exactly that name itself takes it over, as
    // typed it is that file.
    if (before && !before->Host.empty()) {
        std::vector<std::string> own;  // names that are their own short name
        for (const std::string& host : hostNames) {
            if (host.size() > 36) continue;
            bool lower = false;
            for (unsigned char c : host) lower = lower || (c >= 'a' && c <= 'z');
            if (lower) continue;
            bool lossy = false;
            std::string u = Utf8ToCp437(host, '_', &lossy);
            if (!lossy && u.size() <= 12 && DosUpper(u) == u && IsValidShortName(u)) own.push_back(std::move(u));
        }
        NameSet owned(own.size());
        for (const std::string& u : own) owned.Put(owned.Find(u), u);
        size_t j = 0, most = before->Host.size();
        for (uint32_t i : order) {
            const std::string& host = hostNames[i];
            while (j < most && before->Host[j] < host) ++j;
            if (j == most) break;
            if (before->Host[j] != host) continue;
            const std::string& dos = before->Dos[j];
            if (owned.Taken(owned.Find(dos)) && Cp437ToUtf8(dos) != host) continue;
            size_t slot = taken.Find(dos);
            if (taken.Taken(slot)) continue;
            result[i] = dos;
            taken.Put(slot, result[i]);
        }
    }
    // The DOS upper case of a name, in `u`; false when the code page lacks
    // some of its characters.
    auto upperOf = [](const std::string& host, std::string& u) {
        bool lossy = false;
        if (AsciiOnly(host)) u = host;
        else u = Utf8ToCp437(host, '_', &lossy);
        UpperInPlace(u);
        return !lossy;
    };
    std::string u;
    // Valid names first, so that no alias takes a name a file really has.
    // No valid name is longer than 8.3, nor has one more bytes in UTF-8
    // than the three each character takes at most.
    for (uint32_t i : order) {
        const std::string& host = hostNames[i];
        if (!result[i].empty()) continue;
        if (host.size() > 36 || (host.size() > 12 && static_cast<unsigned char>(host[0]) < 0x80 &&
                                 static_cast<unsigned char>(host[12]) < 0x80 && AsciiOnly(host)))
            continue;
        if (!upperOf(host, u) || u.size() > 12 || !IsValidShortName(u)) continue;
        size_t slot = taken.Find(u);
        if (taken.Taken(slot)) continue;
        result[i].swap(u);
        taken.Put(slot, result[i]);
    }
    std::unordered_map<std::string, unsigned> nextNumber;
    // The fields in small buffers: this runs for every long name of a
    // directory, and strings built for each would cost more than the rule.
    char base[8], ext[3], lastKey[12], candidate[16];
    size_t baseLength = 0, extLength = 0, lastKeyLength = 0;
    std::string key;
    unsigned* n = nullptr;
    for (uint32_t i : order) {
        if (!result[i].empty()) continue;
        upperOf(hostNames[i], u);
        // Leading dots and every blank go; of the rest, the part before the
        // last dot makes the base and the part after it the extension,
        // dots dropped and characters not allowed as '_'.
        size_t start = 0;
        while (start < u.size() && u[start] == '.') ++start;
        size_t dot = u.rfind('.');
        if (dot == std::string::npos || dot < start) dot = u.size();
        baseLength = extLength = 0;
        for (size_t k = start; k < dot && baseLength < 8; ++k) {
            uint8_t c = static_cast<uint8_t>(u[k]);
            if (c == ' ' || c == '.') continue;
            base[baseLength++] = ShortNameChar(c) ? static_cast<char>(c) : '_';
        }
        for (size_t k = dot + 1; k < u.size() && extLength < 3; ++k) {
            uint8_t c = static_cast<uint8_t>(u[k]);
            if (c == ' ') continue;
            ext[extLength++] = ShortNameChar(c) ? static_cast<char>(c) : '_';
        }
        if (baseLength == 0) base[baseLength++] = '_';
        // The search for a free N goes on where the last one of the same
        // base and extension stopped: every lower N was taken then, and
        // names are only added. Starting at 1 each time is quadratic in a
        // directory of many similar long names. Names in byte order mostly
        // follow others of their base.
        char keyText[12];
        size_t keyLength = 0;
        memcpy(keyText, base, baseLength);
        keyLength = baseLength;
        keyText[keyLength++] = '.';
        memcpy(keyText + keyLength, ext, extLength);
        keyLength += extLength;
        if (!n || keyLength != lastKeyLength || memcmp(keyText, lastKey, keyLength) != 0) {
            key.assign(keyText, keyLength);
            n = &nextNumber[key];
            memcpy(lastKey, keyText, keyLength);
            lastKeyLength = keyLength;
        }
        if (*n == 0) *n = 1;
        for (;; ++*n) {
            char suffix[12];
            size_t length = 0;
            for (unsigned v = *n; v; v /= 10) suffix[11 - length++] = static_cast<char>('0' + v % 10);
            suffix[11 - length++] = '~';
            size_t size = length < 8 ? std::min(baseLength, 8 - length) : 0;
            memcpy(candidate, base, size);
            memcpy(candidate + size, suffix + 12 - length, length);
            size += length;
            if (extLength) {
                candidate[size++] = '.';
                memcpy(candidate + size, ext, extLength);
                size += extLength;
            }
            std::string_view name(candidate, size);
            size_t slot = taken.Find(name);
            if (!taken.Taken(slot)) {
                result[i].assign(candidate, size);
                taken.Put(slot, result[i]);
                ++*n;
                break;
            }
        }
    }
    if (byteOrder) byteOrder->swap(order);
    return result;
}

std::string DosMaskPattern(const std::string& last) { return ::DosMaskPattern(last, UpperByte); }

std::string LabelSearchName(const std::string& label) {
    std::string l = label;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.size() <= 8) return l;
    std::string rest = l.substr(8);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return l.substr(0, 8) + "." + rest;
}

}  // namespace posix
