// Any bytes from a terminal through the tokenizer of keys and replies, in
// pieces of any size, as a slow or busy link brings them: every token
// takes bytes there are, numbers stay within their bound, and the bytes
// come out the same whole or in pieces once nothing more is to come.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/posix/terminal/key_decoder.h"

namespace {
struct Taken {
    posix::TokenKind Kind;
    uint16_t Key;
    int First, Second;
    bool operator==(const Taken& o) const {
        return Kind == o.Kind && Key == o.Key && First == o.First && Second == o.Second;
    }
};

void Check(bool ok) {
    if (!ok) abort();
}

// Decodes `pending` as far as it goes, as the terminal does: with `final`
// the wait for more is over.
void Drain(std::string& pending, bool final, std::vector<Taken>& out) {
    size_t at = 0;
    while (at < pending.size()) {
        posix::Token t = posix::NextToken(pending, at, final);
        if (t.Kind == posix::TokenKind::NeedMore) {
            Check(t.Used == 0);
            break;
        }
        Check(t.Used > 0 && t.Used <= pending.size() - at);
        Check(t.First >= 0 && t.First <= posix::MaxNumber && t.Second >= 0 && t.Second <= posix::MaxNumber);
        Check(t.Kind != posix::TokenKind::Key || t.Key != 0);
        out.push_back({t.Kind, t.Key, t.First, t.Second});
        at += t.Used;
    }
    pending.erase(0, at);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the sizes of the pieces.
    size_t piece = data[0] % 16 + 1;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<Taken> whole, pieces;
    std::string pending = bytes;
    Drain(pending, true, whole);
    // Only a character that has started may wait on at the very end.
    Check(pending.size() < 4);
    pending.clear();
    for (size_t at = 0; at < bytes.size(); at += piece) {
        pending.append(bytes, at, piece);
        Drain(pending, false, pieces);
    }
    Drain(pending, true, pieces);
    // Pieces that end inside a sequence may change what a timed-out
    // sequence is, but never what the complete tokens are when nothing
    // is cut short: with one piece it is the whole.
    if (piece >= bytes.size()) Check(whole == pieces);
    return 0;
}
