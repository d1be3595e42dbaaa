#include "platform/ini/CodePage.h"

#include <cerrno>
#include <cstring>

#include <iconv.h>

std::optional<QString> DecodeCodePage(const QByteArray& bytes, const QString& encoding) {
    const QByteArray name = encoding.toLatin1();
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out;
    // Every code page here gives at most three UTF-8 bytes per input byte; room to spare anyway.
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* to = out.data();
    size_t toLeft = size_t(out.size());
    const auto grow = [&] {
        const qsizetype used = to - out.data();
        out.resize(out.size() * 2);
        to = out.data() + used;
        toLeft = size_t(out.size() - used);
    };
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &to, &toLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // An invalid or cut sequence: one replacement character, then on with the next byte.
        if (toLeft < 3)
            grow();
        memcpy(to, "\xEF\xBF\xBD", 3);  // NOLINT(bugprone-not-null-terminated-result): bytes, not a string
        to += 3;
        toLeft -= 3;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    while (iconv(cd, nullptr, nullptr, &to, &toLeft) == size_t(-1) && errno == E2BIG) grow();
    iconv_close(cd);
    out.resize(to - out.data());
    return QString::fromUtf8(out);
}
