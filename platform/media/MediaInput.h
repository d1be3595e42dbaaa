#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

struct AVFormatContext;

// Opening a media source for the prober and the converter.
struct TInputOpenResult {
    AVFormatContext* Context = nullptr;  // owned by the caller (avformat_close_input)
    bool NoVideo = false;                // "vn=1"
    bool NoAudio = false;                // "an=1"
    bool NoSubtitle = false;             // "sn=1"
    QString Error;                       // set when Context is null
    QString Warnings;                    // options the libraries did not take, one per line
};

// FFmpeg's name for a file: a plain existing path is handed over with the "file:" protocol so a
// colon in the name can never select another protocol; anything else (a URL) goes as it is.
QByteArray MediaUrl(const QString& fileName);

// Opens and reads the stream parameters of fileName. interrupted, called while reading, returns true
// to end a read that stalls.
// readStreamInfo false stops after the header: enough to know the source opens, and much cheaper.
// timeoutMs above 0 ends the reads once that much time has passed since the call, with the error
// "reading FILE timed out".
TInputOpenResult OpenMediaInput(const QString& fileName, const QString& forceFormat, const QString& extOptions,
                                std::function<bool()> interrupted, bool readStreamInfo = true, int timeoutMs = 0);

// How long the prober and the converter's check of a source may read before giving up: 30 s, or
// the milliseconds in the environment variable TVD_MEDIA_OPEN_TIMEOUT_MS (read once), which tests
// use to shorten it.
int MediaOpenTimeoutMs();

// Closes a context from OpenMediaInput and frees its interrupt callback; sets ic to null.
void CloseMediaInput(AVFormatContext*& ic);

// Parses "key=value" lines (blank lines and lines without "=" ignored).
QList<QPair<QString, QString>> ParseOptionLines(const QString& text);
