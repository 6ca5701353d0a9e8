// DOS names for host names: upper case the DOS way, the 8.3 rules, and
// the short names a directory's long names get.
#include "platform/posix/host_drives.h"
#include "platform/host/dos_mask.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/posix/cp437.h"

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

// The indices of the strings in byte order of the strings.
std::vector<uint32_t> ByteOrder(const std::vector<std::string>& strings) {
    std::vector<uint32_t> order(strings.size());
    for (size_t i = 0; i < strings.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return strings[a] < strings[b]; });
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

// Characters from..to of a name as a field of at most `most`: dots
// dropped, characters not allowed as '_'.
void CleanField(const std::string& name, size_t from, size_t to, size_t most, std::string& out) {
    out.clear();
    for (size_t i = from; i < to && out.size() < most; ++i) {
        uint8_t c = static_cast<uint8_t>(name[i]);
        if (c == '.') continue;
        out += ShortNameChar(c) ? static_cast<char>(c) : '_';
    }
}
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

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<uint32_t> order = ByteOrder(hostNames);
    std::vector<std::string> result(hostNames.size());
    std::vector<std::string> upper(hostNames.size());
    std::unordered_set<std::string> taken(hostNames.size() * 2);
    std::vector<bool> done(hostNames.size(), false);
    // Valid names first, so that no alias takes a name a file really has.
    for (uint32_t i : order) {
        bool lossy = false;
        upper[i] = Utf8ToCp437(hostNames[i], '_', &lossy);
        UpperInPlace(upper[i]);
        if (lossy || !IsValidShortName(upper[i]) || !taken.insert(upper[i]).second) continue;
        result[i] = upper[i];
        done[i] = true;
    }
    std::unordered_map<std::string, unsigned> nextNumber;
    std::string text, base, ext, key, candidate;
    for (uint32_t i : order) {
        if (done[i]) continue;
        const std::string& u = upper[i];
        size_t start = 0;
        while (start < u.size() && u[start] == '.') ++start;
        text.clear();
        for (size_t k = start; k < u.size(); ++k)
            if (u[k] != ' ') text += u[k];
        size_t dot = text.rfind('.');
        CleanField(text, 0, dot == std::string::npos ? text.size() : dot, 8, base);
        CleanField(text, dot == std::string::npos ? text.size() : dot + 1, text.size(), 3, ext);
        if (base.empty()) base = "_";
        // The search for a free N goes on where the last one of the same
        // base and extension stopped: every lower N was taken then, and
        // names are only added. Starting at 1 each time is quadratic in a
        // directory of many similar long names.
        key = base;
        key += '.';
        key += ext;
        unsigned& n = nextNumber[key];
        if (n == 0) n = 1;
        for (;; ++n) {
            char suffix[12];
            size_t length = 0;
            for (unsigned v = n; v; v /= 10) suffix[11 - length++] = static_cast<char>('0' + v % 10);
            suffix[11 - length++] = '~';
            candidate.assign(base, 0, length < 8 ? 8 - length : 0);
            candidate.append(suffix + 12 - length, length);
            if (!ext.empty()) {
                candidate += '.';
                candidate += ext;
            }
            if (taken.insert(candidate).second) {
                result[i] = candidate;
                ++n;
                break;
            }
        }
    }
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
