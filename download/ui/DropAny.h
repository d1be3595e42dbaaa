#pragma once

// TTzAnyDrop makes a widget accept dragged data: every drag is offered the copy action; a drop of
// local files goes to OnDropFile, a drop of text or of web addresses to OnDropText with the first
// address.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QMimeData;

class TTzAnyDrop : public QObject {
    Q_OBJECT
public:
    explicit TTzAnyDrop(QObject* parent = nullptr);
    ~TTzAnyDrop() override;

    QWidget* HandledTarget() const { return m_target; }
    void SetHandledTarget(QWidget* target);

    // What a drop of this data gives: the text (first address) or, for local files only, the files.
    static void ReadDrop(const QMimeData* data, QString& text, QStringList& files);

signals:
    void OnDropFile(const QPoint& APoint, int AKeyState, const QStringList& AFiles);
    void OnDropText(const QPoint& APoint, int AKeyState, const QString& Txt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_target;
};
