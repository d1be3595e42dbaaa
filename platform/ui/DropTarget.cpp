/*
 * Watches one widget through an event filter and turns drops on it into signals. Drags are
 * accepted whatever they carry; the data is read only at the drop, where ReadDrop fills either the
 * text or the file list and eventFilter emits the matching signal.
 */
#include "platform/ui/DropTarget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

TDropTarget::TDropTarget(QObject* parent) : QObject(parent) {}

TDropTarget::~TDropTarget() {
    SetHandledTarget(nullptr);
}

void TDropTarget::SetHandledTarget(QWidget* target) {
    if (target == m_target)
        return;
    // The QPointer is null once the widget has been destroyed, so there is then nothing to undo on
    // it.
    if (m_target) {
        m_target->removeEventFilter(this);
        m_target->setAcceptDrops(false);
    }
    m_target = target;
    if (m_target) {
        m_target->setAcceptDrops(true);
        m_target->installEventFilter(this);
    }
}

void TDropTarget::ReadDrop(const QMimeData* data, QString& text, QStringList& files) {
    text.clear();
    files.clear();
    if (!data)
        return;
    if (data->hasUrls()) {
        for (const QUrl& u : data->urls()) {
            if (u.isLocalFile())
                files << u.toLocalFile();
            else if (text.isEmpty() && u.isValid() && !u.isEmpty())
                text = u.toString();
        }
        // One address outweighs the files: a drop of two local files and a web link gives only the
        // link. URLs that yield neither fall through to the plain text.
        if (!text.isEmpty()) {
            files.clear();
            return;
        }
        if (!files.isEmpty())
            return;
    }
    if (data->hasText()) {
        // The first line that holds anything.
        for (const QString& line : data->text().split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) {
                // Splitting at the line feed leaves the carriage return of a CRLF ending, so it is
                // cut here; "\r\n one\r\ntwo" gives " one", its leading space kept.
                text = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
                break;
            }
    }
}

bool TDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_target)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* e = static_cast<QDragMoveEvent*>(event);
            e->setDropAction(Qt::CopyAction);
            e->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            QString text;
            QStringList files;
            ReadDrop(e->mimeData(), text, files);
            const QPoint at = e->position().toPoint();
            // Buttons and modifiers share one number: the left button (1) with Ctrl (0x04000000)
            // gives 0x04000001.
            const int keys = int(e->buttons()) | int(e->modifiers());
            if (!text.trimmed().isEmpty()) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
                emit TextDropped(at, keys, text);
            } else if (!files.isEmpty()) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
                emit FilesDropped(at, keys, files);
            } else {
                e->setDropAction(Qt::IgnoreAction);
                e->ignore();
            }
            // Returning true keeps the event from the widget's own handlers, even when the drop
            // was ignored.
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
