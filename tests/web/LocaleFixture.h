#pragma once

// A Western 8-bit locale compiled into a folder of the test's own with localedef, for the rules
// that follow the locale's character set. Use with LOCPATH = Dir() and LC_ALL = Name().

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

class TLatin1Locale {
public:
    TLatin1Locale() {
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (localedef.isEmpty())
            return;
        QProcess p;
        p.start(localedef, {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                            QStringLiteral("ISO-8859-1"), m_dir.filePath(Name())});
        m_ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool Ok() const { return m_ok; }
    QString Dir() const { return m_dir.path(); }
    static QString Name() { return QStringLiteral("de_DE.ISO-8859-1"); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
