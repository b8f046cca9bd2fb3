#pragma once
// CAboutDlg: the About box with the product version line and the home-page link.
#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static inline const QString kCommandText = QStringLiteral("バージョン情報 Calbrix Tarnwick(&A)...");

    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QLabel* link() const { return link_; }
    QPushButton* okButton() const { return ok_; }

private:
    QLabel* version_;
    QLabel* link_;
    QPushButton* ok_;
};
