#pragma once
// CPropatyDlg: the Center connection settings dialog (node name, Center host, Center
// port). OK refuses a node name longer than 31 UTF-16 units with a message and stays
// open; the port comes from the up-down field, whose invalid text keeps the previous
// port. Cancel, Escape and the close box change nothing.
#include <QDialog>

class QLineEdit;
class QPushButton;
class PortField;

class CPropatyDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNodeNameUnits = 31;
    static inline const QString kTitle = QStringLiteral("Center接続設定");
    static inline const QString kNodeNameTooLong = QStringLiteral("ノード名称は３１文字以内で設定してください.");

    CPropatyDlg(const QString& host, const QString& nodeName, int port, QWidget* parent = nullptr);

    // The values confirmed with OK (the opening values until then).
    QString nodeName() const { return nodeName_; }
    QString host() const { return host_; }
    int port() const { return port_; }

    QLineEdit* nodeNameEdit() const { return nodeEdit_; }
    QLineEdit* hostEdit() const { return hostEdit_; }
    PortField* portField() const { return portField_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    void accept() override;

private:
    QString nodeName_;
    QString host_;
    int port_;
    QLineEdit* nodeEdit_;
    QLineEdit* hostEdit_;
    PortField* portField_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
