#pragma once
// CenterPanelLogic: everything the Center connection panel does that is not drawing,
// shared by the Qt panel and the headless operator. It holds the online switch (read
// from "ONLINE" at start, written back by finish()), applies the reconnect policy with
// its timer 102, hands the arrival message of the control stream to the manager's
// dispatch, keeps the status text ("ONLINE"/"OFFLINE") and applies settings changes.
// A CenterPanelView renders what it decides.
#include <string>

#include "control/ControlConManager.h"
#include "platform/Window.h"

class CenterPanelView {
public:
    virtual ~CenterPanelView() = default;
    virtual void setStatusText(const std::u16string& text) = 0;
    // Node name, Center host and Center port as decimal text.
    virtual void setSettingFields(const std::u16string& nodeName, const std::string& host,
                                  const std::string& portText) = 0;
    // A message for the operator (a message box in the window, standard error headless).
    virtual void showMessage(const std::u16string& text) = 0;
};

class CenterPanelLogic : public CControlConUIListener {
public:
    static constexpr std::uintptr_t kReconnectTimerId = 102;
    static constexpr int kFirstPeriodMs = 500;
    static constexpr int kPeriodMs = 30000;
    static constexpr const char* kOnlineKey = "ONLINE";
    static constexpr char16_t kStatusOnline[] = u"ONLINE";
    static constexpr char16_t kStatusOffline[] = u"OFFLINE";
    static constexpr char16_t kRefusedWhileConnected[] = u"接続中は設定変更はできません.";

    // Reads the online switch (forceOnline turns it on whatever is stored), registers
    // with the control connection manager, fills the view and starts timer 102: the
    // first tick after firstPeriodMs, later ones every periodMs.
    CenterPanelLogic(CenterPanelView& view, bool forceOnline, int firstPeriodMs = kFirstPeriodMs,
                     int periodMs = kPeriodMs);
    // Runs finish() if the owner has not.
    ~CenterPanelLogic() override;
    CenterPanelLogic(const CenterPanelLogic&) = delete;
    CenterPanelLogic& operator=(const CenterPanelLogic&) = delete;

    // The operator's toggle: on connects at once when idle, off ends a live connection
    // (an attempt in progress carries on).
    void setOnline(bool on);
    bool isOnline() const { return online_; }

    // Whether the settings may be edited now; while connected the view is shown
    // "接続中は設定変更はできません." and the answer is no.
    bool requestSettingsEdit();
    // Hands the edited settings to the manager (host and port, then the node name) and
    // refreshes the setting fields.
    void applySettings(const std::u16string& nodeName, const std::string& host, int port);
    // requestSettingsEdit() and, if allowed, applySettings(); false when refused.
    bool changeSettings(const std::u16string& nodeName, const std::string& host, int port);

    // The end of the owner's run: stops the timer, leaves the manager and writes the
    // online switch. Later calls do nothing.
    void finish();

    const std::u16string& statusText() const { return statusText_; }
    HWND window() const { return window_.handle(); }

    // ---- CControlConUIListener ----
    void notifyOnStateChange() override;
    void notifyOnSettingChange() override;

private:
    void onWindowMessage(unsigned msg, std::uintptr_t wParam);
    void onReconnectTick();
    // Connects when the switch is on and the link is idle.
    void connectIfIdle(CControlConManager& manager);
    // Tells the operator why the last attempt or connection ended, and what comes next.
    void reportEnd(CControlConManager& manager);
    void setStatus(const std::u16string& text);

    CenterPanelView& view_;
    const int periodMs_;
    std::string iniPath_;
    bool online_ = false;
    bool finished_ = false;
    std::u16string statusText_;
    Window window_;
};
