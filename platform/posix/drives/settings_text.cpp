#include "platform/posix/drives/settings_text.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/posix/terminal/cp437.h"

namespace posix {
namespace {

const char Bom[] = "\xEF\xBB\xBF";
// A settings file larger than this is no text the shell wrote.
const off_t LargestDecoded = 16 << 20;

// The byte whose glyph is exactly this character, among 128 to 255; -1
// for none. (Stand-ins that the keyboard takes are not used: the file
// would come back with another character.)
int HighByteOf(uint32_t cp) {
    static const std::map<uint32_t, int> bytes = [] {
        std::map<uint32_t, int> m;
        for (int b = 128; b < 256; ++b) m[GlyphOf(static_cast<uint8_t>(b))] = b;
        return m;
    }();
    auto it = bytes.find(cp);
    return it == bytes.end() ? -1 : it->second;
}

// A UTF-8 character of two or more bytes at `at` that has no such byte:
// its length, else 0.
size_t ForeignCharacter(const std::string& text, size_t at) {
    uint32_t cp;
    size_t n;
    if (!DecodeUtf8(text, at, cp, n) || n < 2) return 0;
    return HighByteOf(cp) < 0 ? n : 0;
}

// Files read, by their real path, for the save that writes them back.
std::map<std::string, TextForm> Forms;

std::string KeyOf(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string key = real;
    free(real);
    return key;
}

struct Reading {
    std::string Path;
    bool Loaded = false;
    std::string Bytes;  // decoded
    size_t Next = 0;
};
struct Writing {
    TextForm Form;
    std::string Bytes;  // as the shell wrote them, after the last line end written
};
std::map<int, Reading> Readings;
std::map<int, Writing> Writings;

// The whole file from where the handle stands; false with errno set.
bool ReadWhole(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

TextForm FormOf(const std::string& bytes) {
    TextForm form;
    size_t at = 0;
    form.Bom = bytes.compare(0, 3, Bom) == 0;
    if (form.Bom) at = 3;
    for (size_t i = at; i < bytes.size() && form.Utf8;) {
        uint32_t cp;
        size_t n;
        form.Utf8 = DecodeUtf8(bytes, i, cp, n) && n > 0;
        i += n;
    }
    size_t end = bytes.find_first_of("\r\n", at);
    form.CrLf = end != std::string::npos && bytes[end] == '\r';
    return form;
}

std::string DecodeText(const std::string& bytes, const TextForm& form) {
    size_t at = form.Bom && bytes.compare(0, 3, Bom) == 0 ? 3 : 0;
    if (!form.Utf8) return bytes.substr(at);
    std::string out;
    out.reserve(bytes.size() - at);
    for (size_t i = at; i < bytes.size();) {
        uint32_t cp;
        size_t n;
        if (!DecodeUtf8(bytes, i, cp, n) || n == 0) n = 1, cp = 0xFFFFFFFF;  // changed since the form was taken
        int b = cp < 0x80 ? static_cast<int>(cp) : HighByteOf(cp);
        if (b >= 0) out += static_cast<char>(b);
        else out.append(bytes, i, n);
        i += n;
    }
    return out;
}

std::string EncodeText(const std::string& bytes, const TextForm& form) {
    std::string out = form.Bom ? Bom : "";
    out.reserve(bytes.size() + 3);
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && !form.CrLf && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
            continue;
        }
        size_t foreign = form.Utf8 && b >= 0x80 ? ForeignCharacter(bytes, i) : 0;
        if (foreign) {
            out.append(bytes, i, foreign);
            i += foreign;
            continue;
        }
        if (form.Utf8 && b >= 0x80) AppendUtf8(out, GlyphOf(b));
        else out += static_cast<char>(b);
        ++i;
    }
    return out;
}

void StartDecoding(int fd, const std::string& path) {
    Writings.erase(fd);
    Readings[fd] = Reading();
    Readings[fd].Path = path;
}

void StartEncoding(int fd, const std::string& target) {
    Readings.erase(fd);
    // A file read before keeps its form; a new one is UTF-8 with LF.
    auto form = Forms.find(KeyOf(target));
    Writings[fd] = Writing();
    Writings[fd].Form = form == Forms.end() ? TextForm() : form->second;
}

bool ReadDecoded(int fd, uint8_t* buffer, uint16_t count, uint16_t& got, int& error) {
    auto it = Readings.find(fd);
    if (it == Readings.end()) return false;
    Reading& r = it->second;
    got = 0;
    error = 0;
    struct stat st;
    if (!r.Loaded && fstat(fd, &st) == 0 && st.st_size > LargestDecoded) {
        // Far beyond what the shell keeps: read as it is, not held whole.
        TextForm bytes;
        bytes.Utf8 = false;
        bytes.CrLf = true;
        Forms[KeyOf(r.Path)] = bytes;
        Readings.erase(it);
        return false;
    }
    if (!r.Loaded) {
        std::string raw;
        if (!ReadWhole(fd, raw)) {
            error = errno;
            return true;
        }
        TextForm form = FormOf(raw);
        Forms[KeyOf(r.Path)] = form;
        r.Bytes = DecodeText(raw, form);
        r.Loaded = true;
    }
    size_t n = r.Bytes.size() - r.Next;
    if (n > count) n = count;
    r.Bytes.copy(reinterpret_cast<char*>(buffer), n, r.Next);
    r.Next += n;
    got = static_cast<uint16_t>(n);
    return true;
}

namespace {
// Writes what the shell gave up to its last line end (all of it with
// `whole`): no character and no CR LF is cut there. The errno of a failed
// write, or 0.
int WriteLines(int fd, Writing& w, bool whole) {
    size_t end = whole ? w.Bytes.size() : w.Bytes.rfind('\n') + 1;  // 0 when there is none
    if (end == 0) return 0;
    std::string bytes = EncodeText(w.Bytes.substr(0, end), w.Form);
    w.Form.Bom = false;  // only in front of the first line
    w.Bytes.erase(0, end);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n == 0) return ENOSPC;
        else if (errno != EINTR) return errno;
    }
    return 0;
}
}  // namespace

bool WriteEncoded(int fd, const uint8_t* buffer, uint16_t count, int& error) {
    auto it = Writings.find(fd);
    if (it == Writings.end()) return false;
    it->second.Bytes.append(reinterpret_cast<const char*>(buffer), count);
    error = WriteLines(fd, it->second, false);
    return true;
}

int FinishText(int fd) {
    Readings.erase(fd);
    auto it = Writings.find(fd);
    if (it == Writings.end()) return 0;
    int error = WriteLines(fd, it->second, true);
    Writings.erase(it);
    return error;
}

}  // namespace posix
