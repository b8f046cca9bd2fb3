#pragma once
// CConDlg: the Center connection panel. It draws what CenterPanelLogic decides: the
// node name, the status ("ONLINE" on green, anything else on white), the online toggle
// and the settings button, which opens CPropatyDlg (refused while connected). The
// logic's clean-up (timer, manager listener, "ONLINE" written back) runs in finish(),
// when the main window's modal run ends.
#include <memory>

#include <QWidget>

#include "shell/CenterPanelLogic.h"

class FieldLabel;
class QPushButton;

class CConDlg : public QWidget, public CenterPanelView {
    Q_OBJECT
public:
    struct Options {
        bool forceOnline = false;   // --online
        int firstReconnectMs = CenterPanelLogic::kFirstPeriodMs;
        int reconnectMs = CenterPanelLogic::kPeriodMs;
    };
    static inline const QColor kPanelGrey{200, 200, 200};
    static inline const QColor kFieldWhite{255, 255, 255};
    static inline const QColor kOnlineGreen{0, 255, 0};

    explicit CConDlg(const Options& options, QWidget* parent = nullptr);
    ~CConDlg() override;

    void finish();

    QPushButton* toggleButton() const { return toggle_; }
    QPushButton* settingsButton() const { return settings_; }
    FieldLabel* statusField() const { return status_; }
    FieldLabel* nodeNameField() const { return node_; }
    FieldLabel* hostField() const { return host_; }
    FieldLabel* portField() const { return port_; }

    // ---- CenterPanelView ----
    void setStatusText(const std::u16string& text) override;
    void setSettingFields(const std::u16string& nodeName, const std::string& host,
                          const std::string& portText) override;
    void showMessage(const std::u16string& text) override;

private:
    void onToggle(bool checked);
    void onSettings();

    QPushButton* toggle_;
    QPushButton* settings_;
    FieldLabel* status_;
    FieldLabel* node_;
    FieldLabel* port_;
    FieldLabel* host_;
    std::unique_ptr<CenterPanelLogic> logic_;
};
