#pragma once

#include <QLabel>

// A one-line label that never asks for the width of its text: a text longer
// than the room it gets is elided in the middle (both ends of a path stay
// readable) and shown whole in its tool tip. A long path can then never
// widen the window.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString full;
};
