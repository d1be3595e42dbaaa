#pragma once

// TPauseResume: Pause writes the pause-state file (see TPauseStateFile) of the running ranges; Resume
// reads it back and starts them again from the bytes the partial file still holds. Part of
// TMultipartHttpDownloader, on its thread.

#include "download/PauseStateFile.h"

#include <QList>
#include <QString>

class TMultipartHttpDownloader;

class TPauseResume {
public:
    explicit TPauseResume(TMultipartHttpDownloader& downloader) : m_dl(downloader) {}

    bool Pause(QString* error);
    bool Resume(QString* error);
    bool WriteStateFile(QString* error);

private:
    QString StatePath() const;
    void ResumeRanges(QList<TPauseState::TRange> saved);

    TMultipartHttpDownloader& m_dl;
};
