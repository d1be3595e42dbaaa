/*
 * Converts between QString and the 8-bit character set that the environment selects, with UTF-8 as
 * the middle step in both directions. Encoding and decoding first ask LocaleCharset; when the
 * answer is compatible with UTF-8, Qt does the work alone, otherwise the bytes pass through iconv
 * in Convert. The charset answer is shared state, kept under a mutex and keyed by the environment.
 */
#include "web/LocaleText.h"

#include <QMutex>

#include <cerrno>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace {
// An empty name, which is what a failed newlocale leaves, counts as UTF-8 too.
bool IsUtf8Compatible(const QByteArray& cs) {
    const QByteArray c = cs.toUpper();
    return c.isEmpty() || c == "UTF-8" || c == "UTF8" || c == "ANSI_X3.4-1968" || c == "ASCII" || c == "US-ASCII";
}

// Converts with iconv; an invalid or unmappable input unit of `step` bytes becomes `replacement`.
QByteArray Convert(const QByteArray& in, const char* from, const char* to, const QByteArray& replacement,
                   bool utf8Input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray out;
    out.reserve(in.size() * 2);
    char* ip = const_cast<char*>(in.constData());
    size_t il = size_t(in.size());
    char buf[4096];
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, op - buf);
        if (r != size_t(-1))
            continue;
        // A full buf is no error: its content has been appended and ip and il have advanced, so
        // the next round continues from there.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip one character of the input.
        size_t skip = 1;
        if (utf8Input) {
            const uchar lead = uchar(*ip);
            // The lead byte gives the sequence length, so one lost character yields one
            // replacement: 0xE2 skips 3 bytes. The clamp keeps the unsigned il from wrapping on a
            // cut-off sequence.
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            skip = qMin(skip, il);
        }
        ip += skip;
        il -= skip;
        out.append(replacement);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* op = buf;
    size_t ol = sizeof buf;
    // Stateful character sets may need a closing shift sequence, which this call writes.
    if (iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1))
        out.append(buf, op - buf);
    iconv_close(cd);
    return out;
}
}  // namespace

QByteArray LocaleCharset() {
    // newlocale leaks a little inside the C library on every call, so the answer is kept for as long
    // as the variables that choose the locale stay the same.
    static QMutex mutex;
    static QByteArray lastKey;
    static QByteArray lastCharset;
    static bool known = false;
    // The zero bytes keep a value in one variable distinct from the same value in its neighbour.
    const QByteArray key =
        qgetenv("LC_ALL") + '\0' + qgetenv("LC_CTYPE") + '\0' + qgetenv("LANG") + '\0' + qgetenv("LOCPATH");
    QMutexLocker lock(&mutex);
    if (known && key == lastKey)
        return lastCharset;
    QByteArray cs;
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        if (const char* n = nl_langinfo_l(CODESET, loc))
            cs = n;
        freelocale(loc);
    }
    lastKey = key;
    lastCharset = cs;
    known = true;
    return cs;
}

QByteArray EncodeLocale8Bit(const QString& text) {
    const QByteArray cs = LocaleCharset();
    const QByteArray utf8 = text.toUtf8();
    if (IsUtf8Compatible(cs))
        return utf8;
    return Convert(utf8, "UTF-8", cs.constData(), "?", true);
}

QString DecodeLocale8Bit(const QByteArray& bytes) {
    const QByteArray cs = LocaleCharset();
    if (IsUtf8Compatible(cs))
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(Convert(bytes, cs.constData(), "UTF-8", "\xEF\xBF\xBD", false));
}
