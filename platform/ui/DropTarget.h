#pragma once

// TDropTarget makes a widget accept dragged data: every drag is offered the copy action; a drop of
// local files goes to FilesDropped, a drop of text or of web addresses to TextDropped with the first
// address.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QMimeData;

class TDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TDropTarget(QObject* parent = nullptr);
    ~TDropTarget() override;

    QWidget* HandledTarget() const { return m_target; }
    void SetHandledTarget(QWidget* target);

    // What a drop of this data gives: the text (first address) or, for local files only, the files.
    static void ReadDrop(const QMimeData* data, QString& text, QStringList& files);

signals:
    void FilesDropped(const QPoint& at, int keys, const QStringList& files);
    void TextDropped(const QPoint& at, int keys, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_target;
};
