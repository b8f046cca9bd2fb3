#pragma once
// What the windows show of the product: its name (captions, tip), the maker's home
// page that the links open, and the application icon.
#include <QIcon>
#include <QString>

namespace ui {
inline const QString kAppName = QStringLiteral("Calbrix Tarnwick");
inline const QString kHomePage = QStringLiteral("https://kestrune.example/tarnwick");

// Opens the home page in the user's browser; the outcome is not examined.
void openHomePage();
// The application icon (drawn, so no resource file is needed).
QIcon appIcon();
}  // namespace ui
