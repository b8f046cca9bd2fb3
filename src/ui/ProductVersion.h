#pragma once
// The product version text ("Ver.:" and the build's product version, empty without
// one) and the About box's version line made from it.
#include <QString>

QString productVersionText();
// "," becomes "-" and ";" becomes "."; the line is "Calbrix Tarnwick <text> " (with the
// trailing blank; an empty text leaves two blanks).
QString aboutVersionLine(const QString& versionText);
