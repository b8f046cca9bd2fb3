/*
 * Provides a sunken, centred plain-text label that can cut its text at the right edge. shownText()
 * computes the cut form from the current contents width. paintEvent() draws that form in eliding
 * mode, and event() uses it to set a tool tip only when text was cut.
 */
#include "ui/FieldLabel.h"

#include <QEvent>
#include <QPainter>

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
}

void FieldLabel::setBackground(const QColor& colour) {
    // The colour shows only while auto fill is on, as the constructor sets it.
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

QColor FieldLabel::background() const { return palette().color(QPalette::Window); }

void FieldLabel::setEliding(bool on) {
    eliding_ = on;
    update();
}

QString FieldLabel::shownText() const {
    return eliding_ ? fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()) : text();
}

bool FieldLabel::event(QEvent* event) {
    // Asked when the tool tip is about to show, so it follows the text and the width.
    if (event->type() == QEvent::ToolTip && eliding_) {
        QString shown = shownText();
        // When the whole text fits, the tool tip is emptied, so no tip appears.
        setToolTip(shown == text() ? QString() : text());
    }
    return QLabel::event(event);
}

void FieldLabel::paintEvent(QPaintEvent* event) {
    if (!eliding_) {
        QLabel::paintEvent(event);
        return;
    }
    // QFrame paints only the frame, and the text is drawn here, bypassing QLabel's own text
    // drawing.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}
