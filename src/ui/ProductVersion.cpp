/*
 * Builds the version text once from the build's product version, and the About box line from any
 * version text.
 */
#include "ui/ProductVersion.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION ""
#endif

QString productVersionText() {
    // Computed on first call and reused afterwards; "Ver.:" is added only when the build defines a
    // version.
    static const QString text = [] {
        QString version = QStringLiteral(TARNWICK_VERSION);
        return version.isEmpty() ? QString() : QStringLiteral("Ver.:%1").arg(version);
    }();
    return text;
}

QString aboutVersionLine(const QString& versionText) {
    QString edited = versionText;
    // "Ver.:1,2;3" becomes "Ver.:1-2.3".
    edited.replace(QLatin1Char(','), QLatin1Char('-')).replace(QLatin1Char(';'), QLatin1Char('.'));
    return QStringLiteral("Calbrix Tarnwick ") + edited + QStringLiteral(" ");
}
