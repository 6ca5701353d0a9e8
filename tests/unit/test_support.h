// Small helpers for the unit tests: ShortStrings from and to std::string.
#pragma once
#include <string>
#include "text/short_string.h"

inline ShortString S(const std::string& text) {
    ShortString s;
    s.Length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    for (size_t i = 0; i < s.Length; ++i) s.Text[i] = static_cast<uint8_t>(text[i]);
    return s;
}

inline std::string Str(const ShortString& s) {
    return std::string(reinterpret_cast<const char*>(s.Text), s.Length);
}
