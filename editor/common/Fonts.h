// The editor's faces. "MoragoFix" (fixed pitch, character cell 90 x 195 twips,
// 6 x 13 px at 96 dpi) and "Morago_b" (bold) come from the two font files in the
// program's folder, loaded for this process at start-up. The second file also
// carries "Morago_j", a 14 px Japanese bitmap face, to which "ＭＳ ゴシック" is
// mapped; glyphs it lacks come from a Japanese face installed on the machine.
#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

inline constexpr const char* FontFileFix = "MORAFIX.FON";
inline constexpr const char* FontFileBold = "MORAGO_B.FON";

// Loads both font files from ProgramFolder(). On failure of the second removes
// the first again. Returns false when either failed (the caller shows the message).
bool Fonts_Install();
void Fonts_Remove();
bool Fonts_Installed();

QFont Font_MoragoFix(double pointSize = 9.75, bool bold = false);
QFont Font_MoragoB(double pointSize = 10.5, bool bold = true);
QFont Font_MsGothic(double pointSize = 11.25, bool bold = true);

// The faces that draw "ＭＳ ゴシック": the editor's own bitmap face, then, should
// it be missing, installed Japanese faces; glyphs the face lacks come from the
// system's Japanese faces.
inline constexpr const char* JapaneseBitmapFamily = "Morago_j";
QStringList JapaneseFallbackFamilies();
