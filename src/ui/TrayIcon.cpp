/*
 * Wraps the tray icon with a fixed three-command menu and turns its actions and a double click
 * into the wrapper's own signals. The menu lives in a unique_ptr because it has no Qt parent. The
 * destructor hides the icon.
 */
#include "ui/TrayIcon.h"

#include <QMenu>

#include "ui/AppIdentity.h"
#include "ui/CAboutDlg.h"

TrayIcon::TrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent), icon_(icon), menu_(std::make_unique<QMenu>()) {
    icon_.setToolTip(ui::kAppName);
    show_ = menu_->addAction(kShowText);
    menu_->addSeparator();
    exit_ = menu_->addAction(kExitText);
    menu_->addSeparator();
    about_ = menu_->addAction(CAboutDlg::kCommandText);
    // The icon only uses the menu; menu_ keeps ownership of it.
    icon_.setContextMenu(menu_.get());
    connect(show_, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(exit_, &QAction::triggered, this, &TrayIcon::exitRequested);
    connect(about_, &QAction::triggered, this, &TrayIcon::aboutRequested);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon() { icon_.hide(); }

void TrayIcon::show() { icon_.show(); }
void TrayIcon::hide() { icon_.hide(); }

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // Only a double click asks for the main window; every other activation reason is ignored here.
    if (reason == QSystemTrayIcon::DoubleClick) emit showRequested();
}
