/*
 * Forwards a probe to the media module and holds the state that a probe fills in.
 */
#include "platform/media/AVProbe.h"

#include "platform/media/MediaModule.h"

bool TAVProbe::OpenMedia(const QString& fileName) {
    QString error;
    const TGuiMedia* media = GuiMedia(&error);
    if (!media) {
        CloseMedia();
        m_error = error;
        return false;
    }
    return media->Probe(this, fileName);
}

// Resets everything except m_error, so a failed open can clear the old results and still report
// its reason.
void TAVProbe::CloseMedia() {
    m_opened = false;
    m_fileName.clear();
    m_fileSize = 0;
    m_duration = -1;
    m_formatName.clear();
    m_bitRate = -1;
    m_streams.clear();
    m_firstAudio = -1;
    m_firstVideo = -1;
    m_info.clear();
}

qint64 TAVProbe::AudioBitRate() const {
    return m_firstAudio < 0 ? -1 : m_streams[m_firstAudio].BitRate;
}

qint64 TAVProbe::VideoBitRate() const {
    return m_firstVideo < 0 ? -1 : m_streams[m_firstVideo].BitRate;
}
