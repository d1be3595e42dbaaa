/*
 * Turns UTF-16 text into a chosen encoding and returns the bytes as spaced hexadecimal. GetHexCode
 * picks an encoder by number, collects its output in a byte string and formats that into a buffer
 * owned by the calling thread. The UTF-8 and iconv encoders read whole code points through
 * NextCodePoint, while the others work on single UTF-16 units. The locale's character set is
 * looked up on first need and then shared by all threads through an atomic pointer.
 */
#include "hexlet/Hexlet.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace {

using Bytes = std::string;

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Code point at i (advancing i); a lone surrogate becomes U+FFFD as the system conversions do.
char32_t NextCodePoint(const std::u16string_view s, size_t& i) {
    // Always moves at least one unit, so the loops calling it must end; i must be below s.size()
    // on entry.
    const char16_t c = s[i++];
    if (IsHigh(c)) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When no low half
        // follows, only the high one is consumed, and the next unit is read afresh.
        if (i < s.size() && IsLow(s[i]))
            return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i++]) - 0xDC00);
        return 0xFFFD;
    }
    if (IsLow(c))
        return 0xFFFD;
    return c;
}

// The lead byte tells the length, and each following byte carries six bits. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, so E2 82 AC.
void AppendUtf8(Bytes& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

Bytes EncodeUtf8(std::u16string_view s) {
    Bytes out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size();) AppendUtf8(out, NextCodePoint(s, i));
    return out;
}

// Units are copied without pairing them, so a lone surrogate stays as it is here, while EncodeUtf8
// replaces it with U+FFFD.
Bytes EncodeUtf16(std::u16string_view s, bool bigEndian) {
    Bytes out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    }
    return out;
}

// US-ASCII: one "?" for every UTF-16 unit outside 0..127.
Bytes EncodeAscii(std::u16string_view s) {
    Bytes out;
    out.reserve(s.size());
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

// UTF-7 (RFC 2152): the directly encoded characters and white space stand as they are, "+" becomes
// "+-", everything else goes into "+...-" runs of modified base64 over UTF-16 units. Every run is
// closed with "-" so it can never merge with the text after it.
bool Utf7Direct(char16_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("'(),-./:? \t\r\n", int(c)) != nullptr;
}

Bytes EncodeUtf7(std::u16string_view s) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    size_t i = 0;
    while (i < s.size()) {
        const char16_t c = s[i];
        if (c == '+') {
            out += "+-";
            ++i;
            continue;
        }
        if (Utf7Direct(c)) {
            out += char(c);
            ++i;
            continue;
        }
        // Opens a base64 run. U+00E9 is 0000000011101001, split into 000000, 001110 and 1001
        // padded to 100100: indices 0, 14 and 36, written as "+AOk-".
        out += '+';
        unsigned bits = 0;
        int nbits = 0;
        // The run also stops at "+", which the outer loop then writes as its own "+-".
        while (i < s.size() && s[i] != '+' && !Utf7Direct(s[i])) {
            bits = (bits << 16) | s[i++];
            nbits += 16;
            while (nbits >= 6) {
                nbits -= 6;
                out += kB64[(bits >> nbits) & 0x3F];
            }
            // Keeps just the bits not yet written: 0, 2 or 4 of them. With the next unit added,
            // bits holds at most 20, well within its width.
            bits &= (1u << nbits) - 1;
        }
        // Pads the leftover bits with zeros on the right to fill the last base64 digit.
        if (nbits > 0)
            out += kB64[(bits << (6 - nbits)) & 0x3F];
        out += '-';
    }
    return out;
}

// The locale's character set, found once from the environment (LC_ALL, LC_CTYPE, LANG) without
// touching the process locale.
std::atomic<const char*> g_charset{nullptr};

const char* LocaleCharset() {
    const char* cs = g_charset.load(std::memory_order_acquire);
    if (cs)
        return cs;
    // The C library's name for plain ASCII; it stands when no locale can be opened or no name is
    // reported, and leads EncodeAnsi to EncodeAscii.
    std::string name = "ANSI_X3.4-1968";
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        if (const char* n = nl_langinfo_l(CODESET, loc); n && *n)
            name = n;
        freelocale(loc);
    }
    char* mine = strdup(name.c_str());
    const char* expected = nullptr;
    // Several threads may get here at once. The first to store its copy wins; the others free
    // theirs and return the stored one, which the failed exchange has put into expected. The
    // stored copy is never freed, so pointers already handed out stay valid.
    if (!g_charset.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
        std::free(mine);
        return expected;
    }
    return mine;
}

bool IsUtf8Name(const char* cs) {
    return strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0;
}
bool IsAsciiName(const char* cs) {
    return strcasecmp(cs, "ANSI_X3.4-1968") == 0 || strcasecmp(cs, "ASCII") == 0 || strcasecmp(cs, "US-ASCII") == 0;
}

// The locale's character set through iconv; what it cannot map becomes "?", one per code point.
Bytes EncodeAnsi(std::u16string_view s) {
    const char* cs = LocaleCharset();
    if (IsUtf8Name(cs))
        return EncodeUtf8(s);
    if (IsAsciiName(cs))
        return EncodeAscii(s);
    iconv_t cd = iconv_open(cs, "UTF-32LE");
    // A character set iconv does not know falls back to ASCII instead of failing.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return EncodeAscii(s);
    Bytes out;
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = NextCodePoint(s, i);
        // One code point goes in at a time, so a character that cannot be mapped costs a single
        // "?" and leaves its neighbours alone. The bytes are laid out by shifts to match
        // "UTF-32LE" on any host.
        char in[4] = {char(cp & 0xFF), char((cp >> 8) & 0xFF), char((cp >> 16) & 0xFF), char(cp >> 24)};
        char buf[16];
        char* ip = in;
        char* op = buf;
        size_t il = sizeof in, ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
            continue;
        }
        out.append(buf, op - buf);
    }
    // Stateful encodings return to their initial shift state.
    char buf[16];
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1))
        out.append(buf, op - buf);
    iconv_close(cd);
    return out;
}

// Must outlive the call because GetHexCode returns a pointer into it; being per thread, it needs
// no lock.
thread_local std::u16string t_result;

}  // namespace

extern "C" const char16_t* GetHexCode(const char16_t* text, int encoding) {
    // A string_view cannot be built from a null pointer, so null becomes an empty view, and the
    // result is then an empty string, not null.
    std::u16string_view s = text ? std::u16string_view(text) : std::u16string_view();
    Bytes bytes;
    switch (encoding) {
        case HEXLET_ENC_ASCII:
            bytes = EncodeAscii(s);
            break;
        case HEXLET_ENC_UTF16LE:
            bytes = EncodeUtf16(s, false);
            break;
        case HEXLET_ENC_UTF7:
            bytes = EncodeUtf7(s);
            break;
        case HEXLET_ENC_UTF8:
            bytes = EncodeUtf8(s);
            break;
        case HEXLET_ENC_UTF16BE:
            bytes = EncodeUtf16(s, true);
            break;
        // Takes HEXLET_ENC_ANSI and any number without a case above, negative ones included.
        default:
            bytes = EncodeAnsi(s);
            break;
    }
    static const char kHex[] = "0123456789abcdef";
    t_result.clear();
    t_result.reserve(bytes.size() * 3);
    // Reading the bytes as unsigned keeps the table index within 0 to 15: 0xE9 gives 14 and 9,
    // written "e9 ". A signed char would give a negative index for bytes from 0x80 up.
    for (unsigned char b : bytes) {
        t_result += char16_t(kHex[b >> 4]);
        t_result += char16_t(kHex[b & 0xF]);
        t_result += u' ';
    }
    return t_result.c_str();
}
