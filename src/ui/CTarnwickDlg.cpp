#include "ui/CTarnwickDlg.h"

#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include "platform/Diag.h"
#include "ui/AppIdentity.h"
#include "ui/CAboutDlg.h"
#include "ui/CControlDlg.h"
#include "ui/DialogUnits.h"
#include "ui/StatusField.h"
#include "ui/TrayIcon.h"

namespace {
// Every open dialog but the main window is closed as Cancel, open menus too; their
// modal runs return when control gets back to them.
void closeOpenDialogs(const QWidget* mainWindow) {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog != mainWindow && dialog->isVisible()) dialog->reject();
    }
}
}  // namespace

CTarnwickDlg::Options CTarnwickDlg::defaultOptions() {
    Options options;
    options.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return options;
}

CTarnwickDlg::CTarnwickDlg(const Options& options, QWidget* parent)
    : QDialog(parent), trayProbe_(options.trayAvailable) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(ui::kAppName);
    setWindowIcon(ui::appIcon());
    setFont(templateFont(TemplateFont::UiGothic9));
    DialogUnits du(font());

    status_ = new StatusField(this);
    status_->setGeometry(du.rect(4, 2, 189, 12));
    link_ = new QLabel(QStringLiteral("<a href=\"%1\">Powerd By Kestrune</a>").arg(ui::kHomePage), this);
    link_->setGeometry(du.rect(198, 2, 72, 10));
    widenToText(link_);
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link_, &QLabel::linkActivated, this, [] { ui::openHomePage(); });

    frame_ = new CControlDlg(options.panel, this);
    QPoint frameAt = du.rect(5, 15, 0, 0).topLeft();
    frame_->move(frameAt);
    // The frame is laid out in its own, smaller font: the window grows where the
    // system font would otherwise clip it.
    QSize size = du.size(275, 296);
    size = size.expandedTo(QSize(frameAt.x() * 2 + frame_->width(), frameAt.y() + frame_->height() + frameAt.x()));

    // Without a notification area hiding would lose the window: it offers the exit
    // command itself. The button's place is kept in both modes, so the size is fixed.
    DialogUnits buttonUnits(TemplateFont::ShellDlg8);
    exit_ = new QPushButton(TrayIcon::kExitText, this);
    exit_->setFont(templateFont(TemplateFont::ShellDlg8));
    exit_->setAutoDefault(false);
    QSize buttonSize = buttonUnits.size(50, 14);
    int top = frameAt.y() + frame_->height() + du.y(4);
    size.setHeight(std::max(size.height(), top + buttonSize.height() + du.y(4)));
    exit_->setGeometry(frameAt.x() + frame_->width() - buttonSize.width(), top, buttonSize.width(),
                       buttonSize.height());
    connect(exit_, &QPushButton::clicked, this, &CTarnwickDlg::endAgent);
    setFixedSize(size);

    tray_ = std::make_unique<TrayIcon>(ui::appIcon());
    connect(tray_.get(), &TrayIcon::showRequested, this, &CTarnwickDlg::showMainWindow);
    connect(tray_.get(), &TrayIcon::exitRequested, this, &CTarnwickDlg::endAgent);
    connect(tray_.get(), &TrayIcon::aboutRequested, this, &CTarnwickDlg::openAbout);
    refreshTray();
    if (!trayAvailable_) logTrayMode();   // refreshTray() tells only of changes
    connect(&trayTimer_, &QTimer::timeout, this, &CTarnwickDlg::refreshTray);
    trayTimer_.start(options.trayCheckMs);

    // The end of the desktop session ends the agent as "終了" does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { endAgent(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &CTarnwickDlg::endAgent);
    qApp->installEventFilter(this);

    CMsgLogManager::getInstance()->setListener(this);
    connect(&statusTimer_, &QTimer::timeout, status_, &StatusField::tick);
    statusTimer_.start(options.statusTickMs);
}

CTarnwickDlg::~CTarnwickDlg() {
    // Normally done by finish(); a window that never ran must not stay registered.
    if (CMsgLogManager* hub = CMsgLogManager::instanceIfAlive()) hub->removeListener(this);
}

int CTarnwickDlg::runModal() {
    if (ending_) return QDialog::Accepted;
    show();
    // The application's own loop, so that the desktop's quit request reaches it.
    running_ = true;
    QApplication::exec();
    running_ = false;
    return QDialog::Accepted;
}

void CTarnwickDlg::endAgent() {
    if (ending_) return;
    ending_ = true;
    closeOpenDialogs(this);
    // Ends every nested modal run too; none can start from here on.
    if (running_) QCoreApplication::exit(QDialog::Accepted);
}

bool CTarnwickDlg::eventFilter(QObject* watched, QEvent* event) {
    // The application is asked to quit (the desktop session ends): end the agent first,
    // so that closing the window does not merely hide it.
    if (watched == qApp && event->type() == QEvent::Quit) endAgent();
    return QDialog::eventFilter(watched, event);
}

void CTarnwickDlg::finish() {
    if (finished_) return;
    finished_ = true;
    ending_ = true;
    trayTimer_.stop();
    statusTimer_.stop();
    frame_->finish();
    if (CMsgLogManager* hub = CMsgLogManager::instanceIfAlive()) hub->removeListener(this);
    hide();
}

void CTarnwickDlg::refreshTray() {
    const bool available = trayProbe_ && trayProbe_();
    if (available == trayAvailable_) return;
    // Shown again, the icon registers anew with the area that has just appeared.
    if (available) tray_->show();
    else tray_->hide();
    trayAvailable_ = available;
    exit_->setVisible(!available);
    logTrayMode();
    // A running window hidden to an icon that is gone comes back minimised, within reach.
    if (!available && running_ && !ending_ && isHidden()) showMinimized();
}

void CTarnwickDlg::logTrayMode() const {
    if (trayAvailable_) TW_DIAG("CTarnwickDlg: notification area present, icon shown\n");
    else TW_DIAG("CTarnwickDlg: no notification area, the window minimises and shows its exit button\n");
}

void CTarnwickDlg::showMainWindow() {
    if (finished_) return;
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

void CTarnwickDlg::openAbout() {
    if (ending_ || aboutOpen_) return;
    aboutOpen_ = true;
    CAboutDlg about(this);
    about.exec();
    aboutOpen_ = false;
}

void CTarnwickDlg::notifyOnMessage(std::u16string text) { status_->showMessage(QString::fromStdU16String(text)); }

void CTarnwickDlg::done(int) {
    if (trayAvailable_ || ending_) hide();
    else showMinimized();
}

void CTarnwickDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CTarnwickDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (ending_) return;
    QMenu menu(this);
    QAction* about = menu.addAction(CAboutDlg::kCommandText);
    QAction* exit = nullptr;
    if (!trayAvailable_) {
        menu.addSeparator();
        exit = menu.addAction(TrayIcon::kExitText);
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) openAbout();
    else if (chosen && chosen == exit) endAgent();
}
