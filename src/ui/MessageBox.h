#pragma once
// The operator's message boxes: modal, an OK button, the exclamation icon, captioned
// with the application's name. Open them only from Qt events (clicks), never from
// inside an event-loop round.
#include <functional>

#include <QString>

class QWidget;

namespace ui {
void showExclamation(QWidget* parent, const QString& text);

// Replaces the box (tests: a box would block them); an empty function restores it.
using MessageHook = std::function<void(QWidget* parent, const QString& text)>;
void setMessageHook(MessageHook hook);
}  // namespace ui
