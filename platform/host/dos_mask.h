// DOS wildcard masks for the hosted backends (simulated PC and Linux
// terminal): a mask's last part in the 11-character form of a directory
// entry (name and extension fields, "?" for any character), and the test
// of a name against it.
#pragma once
#include <stdint.h>
#include <string>

// "*" fills the rest of its field with "?"; a mask without "." has a blank
// extension, so it fits only names without one. Leading dots belong to the
// name, so that "." and ".." fit their entries. Letters go through upper.
std::string DosMaskPattern(const std::string& lastPart, uint8_t (*upper)(uint8_t));
bool NameFitsDosPattern(const std::string& name, const std::string& pattern);
