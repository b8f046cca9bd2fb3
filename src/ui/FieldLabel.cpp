#include "ui/FieldLabel.h"

#include <QPainter>

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
}

void FieldLabel::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

QColor FieldLabel::background() const { return palette().color(QPalette::Window); }

void FieldLabel::setEliding(bool on) {
    eliding_ = on;
    update();
}

void FieldLabel::paintEvent(QPaintEvent* event) {
    if (!eliding_) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect area = contentsRect();
    QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, static_cast<int>(alignment()), shown);
}
