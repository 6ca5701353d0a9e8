// The settings files as Linux keeps text: UTF-8 where the bytes are valid
// UTF-8, code page 437 otherwise, each file written back in the form it
// was read in (UTF-8 or not, a byte-order mark or none, CR LF or LF line
// ends); a new file is UTF-8 with LF. The shell itself sees code page 437
// bytes and CR LF line ends, as on DOS.
#pragma once
#include <stdint.h>
#include <string>

namespace posix {

// How a settings file was found, and is to be written.
struct TextForm {
    bool Utf8 = true;
    bool Bom = false;
    bool CrLf = false;
};

// The form of the bytes of a whole file, and those bytes as the shell
// reads them. A character of valid UTF-8 that has a code page 437 glyph
// among the bytes 128 to 255 is that byte; any other character stays as
// its UTF-8 bytes, so that writing it back gives it again.
TextForm FormOf(const std::string& bytes);
std::string DecodeText(const std::string& bytes, const TextForm& form);
// The shell's bytes (CR LF line ends) in the form given.
std::string EncodeText(const std::string& bytes, const TextForm& form);

// The hooks of the file calls. A file opened for reading (`path` its host
// path) is read whole at the first read and decoded; its form is kept for
// the next save of the same file. A file created to replace `target` is
// written in the target's form, line by line.
void StartDecoding(int fd, const std::string& path);
void StartEncoding(int fd, const std::string& target);
// True when the handle is one of these; `error` is then the errno of a
// failed read, or 0.
bool ReadDecoded(int fd, uint8_t* buffer, uint16_t count, uint16_t& got, int& error);
bool WriteEncoded(int fd, const uint8_t* buffer, uint16_t count, int& error);
// Before the handle is closed: a file being written gets the rest of its
// bytes. The errno of a failed write, or 0 (also for any other handle).
int FinishText(int fd);

}  // namespace posix
