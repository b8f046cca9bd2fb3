/*
 * Builds a port edit from a line edit and two arrow buttons laid out by hand at the right edge.
 * Each step, whether from a button or an arrow key, first re-reads the edit through position().
 * Only then does it write the clamped result back. So a valid typed number becomes the base of the
 * next step.
 */
#include "ui/PortField.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

PortField::PortField(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    edit_->setAlignment(Qt::AlignCenter);
    // The filter lets eventFilter() turn Up and Down key presses into steps.
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        // The buttons never take focus, so clicking them leaves the caret in the edit.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    // Writes the initial position, 0 with the default range 0..100, into the edit so it never
    // starts empty.
    setPosition(position_);
}

void PortField::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    // Re-clamps under the new range: with range 1..65535 a position of 0 becomes 1 and is written
    // into the edit.
    setPosition(position_);
}

void PortField::setPosition(int value) {
    position_ = std::clamp(value, minimum_, maximum_);
    edit_->setText(QString::number(position_));
}

int PortField::position() {
    bool ok = false;
    int value = edit_->text().trimmed().toInt(&ok, 10);
    // Invalid text does not touch position_; the edit keeps its text until a step or setPosition()
    // overwrites it.
    if (ok && value >= minimum_ && value <= maximum_) position_ = value;
    return position_;
}

// With the edit reading "abc" and the previous position 80, Up writes 81; at the maximum the clamp
// keeps the maximum.
void PortField::step(int delta) { setPosition(position() + delta); }

void PortField::setArrowWidth(int pixels) {
    arrowWidth_ = pixels;
    layOut();
}

bool PortField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the edit itself never sees Up or Down.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PortField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void PortField::layOut() {
    int w = width(), h = height();
    // The arrow part never takes more than half the width, so a narrow field still shows part of
    // the edit.
    int arrows = std::min(arrowWidth_, w / 2);
    edit_->setGeometry(0, 0, w - arrows, h);
    up_->setGeometry(w - arrows, 0, arrows, h / 2);
    // The lower button gets the remainder, so an odd height of 21 gives the up button 10 pixels
    // and the down button 11.
    down_->setGeometry(w - arrows, h / 2, arrows, h - h / 2);
}
