#pragma once

// TCheckUpdate: once per run, reads ProductSite() + "/soft/tvdverinfo.txt" and reports whether a
// newer build exists. Frees itself when it ends; every failure ends it without a report.

#include <QString>
#include <QThread>

#include <functional>

// The page that offers the program when the version file names none.
inline constexpr const char* kDownloadPageUrl = "http://www.tovelsoft.com/download.html";

// Set by the worker before it reports: the page that offers the newest version.
QString NewVersionUrl();

class TCheckUpdate : public QThread {
    Q_OBJECT
public:
    explicit TCheckUpdate(QObject* parent = nullptr);

    // Collaborators, replaceable for tests: the connected-state query and the own build number
    // (-1: the build field of this executable's version record).
    std::function<bool()> Online;
    int OwnBuild = -1;

signals:
    // Queued to the receiver: build = the version file's build number (or the own one when the
    // file has none), noNewer = 0 when that build is newer than the own build, else 1.
    void VersionChecked(int build, int noNewer);

protected:
    void run() override;
};
