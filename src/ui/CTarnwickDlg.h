#pragma once
// CTarnwickDlg: the agent's main window, run modally by the lifetime sequence. It shows
// status messages for 30 ticks of its 100 ms status timer, the maker's link and the
// control panel frame with the three panels, and keeps the notification-area icon.
//
// OK (Enter), Cancel (Escape) and the close box hide the window to the icon; where the
// desktop has no notification area they minimise it instead and the window offers the
// exit command itself (a button and its context menu). "終了", the end of the desktop
// session and endAgent() (signals) close open dialogs as Cancel and end the modal run.
// finish(), when the run has ended, does the panels' clean-up and withdraws the window
// from the status hub, so later messages reach nothing.
#include <memory>

#include <QDialog>
#include <QTimer>

#include "control/MsgLogManager.h"
#include "ui/CConDlg.h"

class QLabel;
class QPushButton;
class CControlDlg;
class StatusField;
class TrayIcon;

class CTarnwickDlg : public QDialog, public CMsgLogManagerListener {
    Q_OBJECT
public:
    static constexpr int kStatusTickMs = 100;

    struct Options {
        CConDlg::Options panel;
        bool trayAvailable = false;
        int statusTickMs = kStatusTickMs;
    };
    // The program's options: the tray as the desktop offers it.
    static Options defaultOptions();

    explicit CTarnwickDlg(const Options& options, QWidget* parent = nullptr);
    ~CTarnwickDlg() override;

    // Shows the window and runs until the agent is ended; returns the OK result.
    int runModal();
    // "終了": closes open dialogs and menus as Cancel, then ends the modal run.
    void endAgent();
    bool ending() const { return ending_; }
    // The end of the modal run: the panels leave the registry and the control connection
    // manager, "ONLINE" is written, the status timer stops, the window leaves the
    // status hub and hides. Later calls do nothing.
    void finish();

    // "MAINPANEL" and a double click on the icon: restores, shows and raises the window.
    void showMainWindow();
    void openAbout();

    StatusField* statusField() const { return status_; }
    QLabel* link() const { return link_; }
    CControlDlg* controlFrame() const { return frame_; }
    // The notification-area icon; null where the desktop has none.
    TrayIcon* tray() const { return tray_.get(); }
    QPushButton* exitButton() const { return exit_; }
    bool trayAvailable() const { return trayAvailable_; }

    // ---- CMsgLogManagerListener ----
    void notifyOnMessage(std::u16string text) override;

public slots:
    // OK, Cancel and the close box: hide (or minimise without a notification area).
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool trayAvailable_;
    StatusField* status_;
    QLabel* link_;
    CControlDlg* frame_;
    QPushButton* exit_ = nullptr;
    std::unique_ptr<TrayIcon> tray_;
    QTimer statusTimer_;
    bool running_ = false;
    bool ending_ = false;
    bool finished_ = false;
    bool aboutOpen_ = false;
};
