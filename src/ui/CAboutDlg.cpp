/*
 * Builds the About box with fixed geometry in dialog units of its template font, then widens three
 * labels to fit their text. Activating the link label ignores the href and always calls
 * ui::openHomePage; OK accepts the dialog.
 */
#include "ui/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/AppIdentity.h"
#include "ui/DialogUnits.h"
#include "ui/ProductVersion.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(ui::kAppName);
    setFont(templateFont(TemplateFont::UiGothic9));
    DialogUnits du(font());
    // Dialog units come from the font just set, so the whole layout scales with that font.
    setFixedSize(du.size(203, 74));

    auto* icon = new QLabel(this);
    QRect iconRect = du.rect(14, 14, 20, 20);
    icon->setGeometry(iconRect);
    // The pixmap is capped at 32 by 32 even when the dialog-unit rectangle is larger.
    icon->setPixmap(ui::appIcon().pixmap(iconRect.size().boundedTo(QSize(32, 32))));
    version_ = new QLabel(aboutVersionLine(productVersionText()), this);
    // Plain text keeps the version line from being read as markup.
    version_->setTextFormat(Qt::PlainText);
    version_->setGeometry(du.rect(42, 14, 138, 8));
    widenToText(version_);
    auto* notice = new QLabel(QStringLiteral("Copyright (C) Kestrune"), this);
    notice->setGeometry(du.rect(42, 26, 114, 8));
    widenToText(notice);
    link_ = new QLabel(QStringLiteral("<a href=\"%1\">Kestrune ホームページ</a>").arg(ui::kHomePage), this);
    link_->setGeometry(du.rect(42, 41, 78, 13));
    widenToText(link_);
    // Without these flags the link could not be activated by mouse or keyboard.
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link_, &QLabel::linkActivated, this, [] { ui::openHomePage(); });
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(du.rect(138, 48, 50, 14));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
