#pragma once

// GetHexCode: the bytes of text in the chosen encoding, each written as two lowercase hexadecimal
// digits followed by one space ("61 62 63 " for "abc" in UTF-8). No byte-order mark is produced.
//
// encoding: 0 US-ASCII (what it cannot map becomes "?"), 1 UTF-16 LE, 2 UTF-7, 3 UTF-8, 4 the
// locale's character set; any other value as 4.
//
// text is zero-terminated UTF-16 (null counts as empty). The result belongs to the library: it is
// one buffer per calling thread, valid until that thread's next call. Copy it at once.

#define HEXLET_ENC_ASCII 0
#define HEXLET_ENC_UTF16LE 1
#define HEXLET_ENC_UTF7 2
#define HEXLET_ENC_UTF8 3
#define HEXLET_ENC_ANSI 4
#define HEXLET_ENC_UTF16BE 5

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) const char16_t* GetHexCode(const char16_t* text, int encoding);

#ifdef __cplusplus
}
#endif
