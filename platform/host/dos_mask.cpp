/*
 * Lays masks and names out as the same 11 fixed positions, so that fitting one to the other is a
 * plain comparison, character by character. Only the mask is upper-cased here; a name must come in
 * the case that `upper` gives.
 */
#include "platform/host/dos_mask.h"

std::string DosMaskPattern(const std::string& lastPart, uint8_t (*upper)(uint8_t)) {
    std::string pattern(11, ' ');
    size_t i = 0;
    std::string name, ext;
    while (i < lastPart.size() && lastPart[i] == '.') name += lastPart[i++];
    size_t dot = lastPart.find('.', i);
    name += lastPart.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (dot != std::string::npos) {
        ext = lastPart.substr(dot + 1);
        // The extension ends at a second dot: "A.B.C" gives "B".
        ext = ext.substr(0, ext.find('.'));
    }
    auto fill = [&](const std::string& field, size_t start, size_t width) {
        for (size_t k = 0, at = 0; k < field.size() && at < width; ++k) {
            if (field[k] == '*') {
                while (at < width) pattern[start + at++] = '?';
                break;
            }
            pattern[start + at++] = static_cast<char>(upper(static_cast<uint8_t>(field[k])));
        }
    };
    fill(name, 0, 8);
    fill(ext, 8, 3);
    return pattern;
}

bool NameFitsDosPattern(const std::string& name, const std::string& pattern) {
    std::string fields(11, ' ');
    size_t dot = name == "." || name == ".." ? std::string::npos : name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Longer fields are cut, so "LONGFILENAME.TEXT" is compared as "LONGFILETEX".
    for (size_t i = 0; i < base.size() && i < 8; ++i) fields[i] = base[i];
    for (size_t i = 0; i < ext.size() && i < 3; ++i) fields[8 + i] = ext[i];
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != fields[i]) return false;
    return true;
}
