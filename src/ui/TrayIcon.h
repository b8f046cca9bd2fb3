#pragma once
// The notification-area icon with its menu: "MAINPANEL", a separator, "終了", then the
// About command. A double click asks for the main window; the context request opens
// the menu; a single click does nothing.
#include <memory>

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    static inline const QString kShowText = QStringLiteral("MAINPANEL");
    static inline const QString kExitText = QStringLiteral("終了");

    explicit TrayIcon(const QIcon& icon, QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();
    void hide();

    QSystemTrayIcon* icon() { return &icon_; }
    QMenu* menu() const { return menu_.get(); }
    QAction* showAction() const { return show_; }
    QAction* exitAction() const { return exit_; }
    QAction* aboutAction() const { return about_; }

signals:
    void showRequested();
    void exitRequested();
    void aboutRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    QAction* show_;
    QAction* exit_;
    QAction* about_;
};
