// A task's partial file and part table: claiming the partial file, opening and closing it, the
// table as it stands, and saving or loading it.

#include "download/DownloadTask.h"
#include "download/PartialFile.h"

#include <QFileInfo>

QString TDownloadTask::TablePath() const {
    return m_partial->TablePath(FilePath);
}

// Claims a partial file for the task's folder, name and addresses. If Take settles on another
// name, it comes back in chosen and the task is renamed, so that FilePath and the table path built
// from it follow the file really claimed.
bool TDownloadTask::TakePartial(bool* existed, QString* error) {
    const TPartialFile::TClaim claim{ItemInfo.SaveDir, ItemInfo.FileName, FilePath, OwnAddresses(), ItemInfo.PlayURL};
    QString chosen;
    if (!m_partial->Take(claim, &chosen, existed, error))
        return false;
    if (!chosen.isEmpty()) {
        SetFileName(chosen);
    }
    return true;
}

bool TDownloadTask::OpenPartial(QString* error) {
    return m_partial->Open(Downloader, error);
}

void TDownloadTask::ClosePartial() {
    m_partial->Close(Downloader);
}

void TDownloadTask::DropPartial(bool removeFiles) {
    m_partial->Drop(removeFiles, TablePath());
}

// Both addresses go into the table: url as the task was given it, finalUrl after redirects. With
// no redirect noted, m_givenURL is empty and the two are the same.
PartTableFile::TPartTable TDownloadTask::TableNow() const {
    PartTableFile::TPartTable t;
    t.parts = Downloader->CurrentParts();
    t.fileName = TablePath();
    t.length = Downloader->ContentLength();
    t.etag = Downloader->ETag();
    t.lastModified = Downloader->LastModified();
    t.url = m_givenURL.isEmpty() ? ItemInfo.URL : m_givenURL;
    t.finalUrl = ItemInfo.URL;
    t.playUrl = ItemInfo.PlayURL;
    return t;
}

int TDownloadTask::DefaultSaveIntervalMs() {
    // The lambda runs on the first call only, so a later change of the variable has no effect.
    // "250" gives 250; an unset variable, text that is no number, 0 or a negative value gives
    // 5000.
    static const int interval = [] {
        bool ok = false;
        const int v = qEnvironmentVariableIntValue("TVD_SAVE_INTERVAL_MS", &ok);
        return ok && v > 0 ? v : 5000;
    }();
    return interval;
}

void TDownloadTask::PostSave() {
    // The ranges' collected bytes go to the writer first, so the table, queued after them, counts
    // them, and counts nothing that is not on the disk.
    Downloader->HandOver();
    PartTableFile::TPartTable t = TableNow();
    if (t.parts.isEmpty() || !m_partial->Locked())
        return;
    m_partial->PostSave(std::move(t));
}

void TDownloadTask::MakeUniqueName(const QString& suffix) {
    if (!QFileInfo::exists(FilePath + suffix))
        return;
    for (int n = 1; n < 100000; ++n) {
        // The number goes in front, which leaves the extension alone: a.zip becomes (1)a.zip, then
        // (2)a.zip. SaveDir is joined as it stands, so it has to end with a separator.
        const QString candidate = QStringLiteral("(%1)").arg(n) + ItemInfo.FileName;
        if (!QFileInfo::exists(ItemInfo.SaveDir + candidate)) {
            SetFileName(candidate);
            return;
        }
    }
}

// Overwrites the downloader's parts and expected values even when the table holds no parts; false
// then tells the caller there is nothing to continue from.
bool TDownloadTask::LoadPartTable(const QString& fileName) {
    const PartTableFile::TPartTable t = PartTableFile::Load(fileName);
    Downloader->Parts = t.parts;
    Downloader->ExpectedLength = t.length;
    Downloader->ExpectedETag = t.etag;
    Downloader->ExpectedLastModified = t.lastModified;
    return !t.parts.isEmpty();
}

bool TDownloadTask::SavePartTable(const QString& fileName) {
    Downloader->HandOver();
    PartTableFile::TPartTable t = TableNow();
    if (t.parts.isEmpty())
        return false;
    // TableNow filled in the task's own table path; the caller's path replaces it.
    t.fileName = fileName;
    QString err;
    if (!m_partial->SaveNow(std::move(t), &err)) {
        AddLog(err);
        return false;
    }
    return true;
}
