/*
 * Shows the operator's warning box, unless a hook has been set by setMessageHook(); then the hook
 * gets the parent and text and no box opens.
 */
#include "ui/MessageBox.h"

#include <QMessageBox>

#include "ui/AppIdentity.h"

namespace ui {
namespace {
// A function-local static, so the hook exists on first use and is empty until a hook is set.
MessageHook& hook() {
    static MessageHook h;
    return h;
}
}  // namespace

void showExclamation(QWidget* parent, const QString& text) {
    if (hook()) {
        hook()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, kAppName, text, QMessageBox::Ok, parent);
    box.exec();
}

void setMessageHook(MessageHook h) { hook() = std::move(h); }
}  // namespace ui
