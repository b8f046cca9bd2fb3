/*
 * Shows status messages on a sunken grey label and clears each one after kTicks calls to tick().
 */
#include "ui/StatusField.h"

StatusField::StatusField(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(230, 230, 230));
    setPalette(p);
}

void StatusField::showMessage(const QString& text) {
    countdown_ = kTicks;
    setText(text);
}

void StatusField::tick() {
    // A countdown of 0 means no message is pending, so ticks while idle do nothing.
    if (countdown_ == 0) return;
    if (--countdown_ == 0) clear();
}
