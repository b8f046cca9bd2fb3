#pragma once
// CTarnwickDlg: the agent's main window, run modally by the lifetime sequence. It shows
// status messages for 30 ticks of its 100 ms status timer, the maker's link and the
// control panel frame with the three panels, and keeps the notification-area icon.
//
// OK (Enter), Cancel (Escape) and the close box hide the window to the icon; where the
// desktop has no notification area they minimise it instead and the window offers the
// exit command itself (a button and its context menu). The notification area is looked
// for every second, so an area that comes or goes later (a desktop started after the
// agent, a panel restarted) switches between the two; the window's size stays the
// same in both. "終了", the end of the desktop
// session and endAgent() (signals) close open dialogs as Cancel and end the modal run.
// finish(), when the run has ended, does the panels' clean-up and withdraws the window
// from the status hub, so later messages reach nothing.
#include <functional>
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
    static constexpr int kTrayCheckMs = 1000;

    struct Options {
        CConDlg::Options panel;
        // Whether the desktop offers a notification area now; asked at start and every
        // trayCheckMs. Empty: never.
        std::function<bool()> trayAvailable;
        int trayCheckMs = kTrayCheckMs;
        int statusTickMs = kStatusTickMs;
    };
    // The program's options: the notification area as the desktop offers it.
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
    // The notification-area icon; shown while the desktop has a notification area.
    TrayIcon* tray() const { return tray_.get(); }
    // "終了" in the window, shown while the desktop has no notification area.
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
    // Shows the icon when a notification area has appeared, hides it when it is gone.
    void refreshTray();
    // A diagnostic line naming the current mode.
    void logTrayMode() const;

    std::function<bool()> trayProbe_;
    bool trayAvailable_ = false;
    StatusField* status_;
    QLabel* link_;
    CControlDlg* frame_;
    QPushButton* exit_;
    std::unique_ptr<TrayIcon> tray_;
    QTimer trayTimer_;
    QTimer statusTimer_;
    bool running_ = false;
    bool ending_ = false;
    bool finished_ = false;
    bool aboutOpen_ = false;
};
